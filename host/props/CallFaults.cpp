/*
 * Keeps a bounded list of distinct buffer faults under one lock, folding repeats into a count.
 */
#include "props/CallFaults.hpp"

namespace halhost
{

void CallFaultLog::Note(const CallFault& fault)
{
    std::lock_guard lock(mutex_);
    // SizeAnswer, InSize, Used and GuardChanged take no part in the match: a repeat raises Count
    // while the first call's figures stay.
    for (CallFault& kept : faults_)
        if (kept.What == fault.What && kept.Object == fault.Object &&
            kept.Address.mSelector == fault.Address.mSelector &&
            kept.Address.mScope == fault.Address.mScope &&
            kept.Address.mElement == fault.Address.mElement &&
            kept.QualifierSize == fault.QualifierSize)
        {
            ++kept.Count;
            return;
        }
    if (faults_.size() < kMaxKept)
        faults_.push_back(fault);
}

std::vector<CallFault> CallFaultLog::Faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

}  // namespace halhost
