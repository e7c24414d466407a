// tests/SharedCorpus.hpp
// Where the shared property-list corpus is (../shared beside the checkout, or the folder the
// build names in QUENDREL_SHARED_DIR), and the skip for cases that read it. A clone without
// that folder skips them; the project's own fixtures carry the same behaviours.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quendrel::test
{

// Ends with a slash: file names are appended to it.
inline const std::string kPlistCorpus = QUENDREL_SHARED_DIR "/corpus/plist/";

// Only a missing folder skips: a folder that is there but incomplete still fails the cases.
inline bool PlistCorpusPresent()
{
    std::error_code ignored;
    return std::filesystem::is_directory(kPlistCorpus, ignored);
}

}  // namespace quendrel::test

// In a test body, before anything reads the corpus.
#define QUENDREL_SKIP_WITHOUT_PLIST_CORPUS()                                                      \
    do                                                                                            \
    {                                                                                             \
        if (!::quendrel::test::PlistCorpusPresent())                                              \
            GTEST_SKIP() << "shared plist corpus not found at " << ::quendrel::test::kPlistCorpus \
                         << " (cases reading it are skipped)";                                    \
    } while (false)
