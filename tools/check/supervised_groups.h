#pragma once
// The groups the supervisor runs in more than one child and judges across
// them: the host profiles (run, then compared with one another), the
// memory group's three runs, and the fuzz sequences.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/check/supervisor.h"

namespace ffglcheck {

// Each profile in a child of its own, kept as "profile NAME"; the careless
// profile's GL errors are run down (the same profile without its habits,
// and with one at a time). byProfile: each profile's index in sup.results.
// Stops after the profile that could not load the plugin.
void runProfiles(Supervisor& sup, const std::vector<std::string>& profiles,
                 std::map<std::string, std::size_t>& byProfile);

// "profiles compared": each profile's first picture and answers against the
// first profile's. unsteady: fresh instances draw differently anyway (the
// lifecycle group said so), and the pictures are not compared. With a JSON
// report, each profile's picture is written next to it, named in `pictures`.
GroupResult compareProfiles(const Supervisor& sup, const std::vector<std::string>& profiles,
                            const std::map<std::string, std::size_t>& byProfile, bool unsteady,
                            std::vector<std::string>& pictures);

// "memory": the same calls three times, with the heap filled with different
// garbage (Linux: glibc's perturb byte).
GroupResult runMemory(Supervisor& sup);

// "fuzz": seeded sequences, each in a child, for options.fuzzSeconds;
// `sequences` and `failedSequences` count them.
GroupResult runFuzz(Supervisor& sup, int& sequences, int& failedSequences);

}  // namespace ffglcheck
