#pragma once

class Sequence;

// The classic engines' working model of one sequence: clip wrappers, sync groups and
// unions, solved placements. Refers to the sequence; owns only what it builds.
class SynchroSequence {
public:
    explicit SynchroSequence(Sequence* sequence);
    ~SynchroSequence();
    SynchroSequence(const SynchroSequence&) = delete;
    SynchroSequence& operator=(const SynchroSequence&) = delete;

    Sequence* sequence = nullptr;
};
