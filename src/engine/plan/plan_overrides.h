#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/types.h"

namespace tarnwick {

// A hand edit of a cut: a stretch of the input, in seconds, that the cut keeps (a pause the user
// wants to hear) or removes (a cough, a false start), whatever the detector found there. Edits are
// kept in input time, so they stay where they were put when the settings change.
struct PlanOverride {
    double start = 0.0;
    double end = 0.0;
    bool keep = true;  // false: removed
    bool operator==(const PlanOverride&) const = default;
};

// The kept stretches after the hand edits: each edit in turn adds its stretch to the kept ones
// (keep) or cuts it out of them (remove), within [0, duration]. The result is in order and merged
// where stretches touch or overlap.
std::vector<KeepSegment> apply_overrides(const std::vector<KeepSegment>& kept,
                                         const std::vector<PlanOverride>& overrides,
                                         double duration);

// The kept stretches of a cut from what the detector found: the stretches between the silences
// with the margins (plan_keep_segments), then the hand edits over them.
std::vector<KeepSegment> plan_edited_segments(const std::vector<SilentPeriod>& silent_periods,
                                              double duration, double lead, double tail,
                                              const std::vector<PlanOverride>& overrides);

// `edits` with one more edit on top: the parts of earlier edits that it covers are dropped, so
// the list stays a set of disjoint stretches in order, each saying what the user last decided
// there. An edit of no length changes nothing.
std::vector<PlanOverride> with_override(std::vector<PlanOverride> edits, const PlanOverride& edit);

// The edit that covers `seconds`, if any.
std::optional<std::size_t> override_at(const std::vector<PlanOverride>& edits, double seconds);

// Whether an edit changes the cut of `kept` (the kept stretches without any edit): false when
// its stretch is already kept (or removed) all through under the current settings.
bool override_changes(const std::vector<KeepSegment>& kept, const PlanOverride& edit);

// The hand edits of one input with their history: every change is one step that undo() takes
// back and redo() puts back; a new change after an undo drops the steps that were undone.
class PlanEdits {
public:
    const std::vector<PlanOverride>& overrides() const { return states_[current_]; }
    // One step to `edits` (nothing happens when they are the current ones).
    void change(std::vector<PlanOverride> edits);
    bool can_undo() const { return current_ > 0; }
    bool can_redo() const { return current_ + 1 < states_.size(); }
    bool undo();
    bool redo();
    // Forgets the edits and their history (a new input).
    void reset();

private:
    std::vector<std::vector<PlanOverride>> states_{{}};
    std::size_t current_ = 0;
};

}  // namespace tarnwick
