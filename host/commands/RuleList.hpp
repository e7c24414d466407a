// RuleList: the rules catalogue as `check --rules` prints it (one rule a line: severity, name,
// what it checks, its source) and as docs/rules.md holds it (`check --rules --markdown`, the
// whole file: the catalogue's table and what the witnesses' warnings mean).
#pragma once
#include <string>

namespace halhost
{

std::string RuleListText();
std::string RuleListMarkdown();

}  // namespace halhost
