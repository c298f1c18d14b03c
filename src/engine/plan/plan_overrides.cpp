/*
 * Lays hand edits over the stretches a cut keeps, and holds the undo history of those edits. The
 * kept stretches come from plan_keep_segments with their margins already in them; edits are then
 * applied in list order, so a later one wins where two overlap. with_override builds the next edit
 * list from the present one, and PlanEdits::change records such a list as a whole state that undo
 * and redo step between.
 */
#include "engine/plan/plan_overrides.h"

#include <algorithm>

#include "engine/plan/silence_planner.h"

namespace tarnwick {

namespace {

// `spans` without [start, end): the parts before and after it are kept.
std::vector<KeepSegment> without(const std::vector<KeepSegment>& spans, double start, double end) {
    // A span that only touches the range passes unchanged, and one that straddles it leaves two
    // parts: cutting 4 to 6 out of 0-10 leaves 0-4 and 6-10.
    std::vector<KeepSegment> rest;
    for (const KeepSegment& span : spans) {
        if (span.end <= start || span.start >= end) {
            rest.push_back(span);
            continue;
        }
        if (span.start < start)
            rest.push_back({span.start, start});
        if (span.end > end)
            rest.push_back({end, span.end});
    }
    return rest;
}

// `spans` (in order, disjoint) with [start, end) added, merged where they touch.
std::vector<KeepSegment> with(const std::vector<KeepSegment>& spans, double start, double end) {
    // The new stretch absorbs the spans it meets before it is placed: adding 2-4 to 0-2, 3-5 and
    // 8-9 grows it to 0-5, which then goes in ahead of 8-9. The strict comparisons send a span
    // that merely touches it to the merging branch.
    std::vector<KeepSegment> result;
    KeepSegment added{start, end};
    bool placed = false;
    for (const KeepSegment& span : spans) {
        if (span.end < added.start) {
            result.push_back(span);
        } else if (span.start > added.end) {
            if (!placed) {
                result.push_back(added);
                placed = true;
            }
            result.push_back(span);
        } else {
            added.start = std::min(added.start, span.start);
            added.end = std::max(added.end, span.end);
        }
    }
    if (!placed)
        result.push_back(added);
    return result;
}

}  // namespace

std::vector<KeepSegment> apply_overrides(const std::vector<KeepSegment>& kept,
                                         const std::vector<PlanOverride>& overrides,
                                         double duration) {
    if (overrides.empty())
        return kept;
    std::vector<KeepSegment> spans = kept;
    for (const PlanOverride& edit : overrides) {
        const double start = std::max(0.0, edit.start);
        const double end = std::min(duration, edit.end);
        // An edit wholly past the end comes out inverted: 12-14 in a 10 s input becomes 12-10 and
        // is skipped.
        if (!(end > start))
            continue;
        spans = edit.keep ? with(spans, start, end) : without(spans, start, end);
    }
    return spans;
}

std::vector<KeepSegment> plan_edited_segments(const std::vector<SilentPeriod>& silent_periods,
                                              double duration, double lead, double tail,
                                              const std::vector<PlanOverride>& overrides) {
    return apply_overrides(plan_keep_segments(silent_periods, duration, lead, tail), overrides,
                           duration);
}

std::vector<PlanOverride> with_override(std::vector<PlanOverride> edits, const PlanOverride& edit) {
    if (!(edit.end > edit.start))
        return edits;
    // Removing 4-5 inside an earlier keep of 2-8 gives keep 2-4, remove 4-5, keep 5-8. Keeping 4-5
    // instead gives three pieces that the last loop joins back into 2-8.
    std::vector<PlanOverride> result;
    for (const PlanOverride& earlier : edits) {
        if (earlier.end <= edit.start || earlier.start >= edit.end) {
            result.push_back(earlier);
            continue;
        }
        if (earlier.start < edit.start)
            result.push_back({earlier.start, edit.start, earlier.keep});
        if (earlier.end > edit.end)
            result.push_back({edit.end, earlier.end, earlier.keep});
    }
    result.push_back(edit);
    std::sort(result.begin(), result.end(),
              [](const PlanOverride& a, const PlanOverride& b) { return a.start < b.start; });
    // Neighbours that say the same thing become one edit.
    std::vector<PlanOverride> merged;
    for (const PlanOverride& part : result) {
        if (!merged.empty() && merged.back().keep == part.keep && merged.back().end >= part.start)
            merged.back().end = std::max(merged.back().end, part.end);
        else
            merged.push_back(part);
    }
    return merged;
}

// Stretches are half-open, so an instant shared by two neighbours belongs to the later one.
std::optional<std::size_t> override_at(const std::vector<PlanOverride>& edits, double seconds) {
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (seconds >= edits[i].start && seconds < edits[i].end)
            return i;
    }
    return std::nullopt;
}

bool override_changes(const std::vector<KeepSegment>& kept, const PlanOverride& edit) {
    // The overlaps are summed, which needs disjoint `kept` spans. With 0-5 and 6-10 kept, a keep
    // edit of 4-7 has 2 of its 3 seconds covered and so changes the cut.
    double covered = 0.0;
    for (const KeepSegment& span : kept)
        covered += std::max(0.0, std::min(span.end, edit.end) - std::max(span.start, edit.start));
    const double length = edit.end - edit.start;
    // Rounding in the sums above must not make a stretch that is kept all through count as a
    // change.
    const double slack = 1e-9 * std::max(1.0, edit.end);
    return edit.keep ? covered < length - slack : covered > slack;
}

void PlanEdits::change(std::vector<PlanOverride> edits) {
    if (edits == overrides())
        return;
    // Undone states go first, so the new one lands right after the current one: at index 1 of 4
    // states, two remain and the new state becomes index 2.
    states_.resize(current_ + 1);
    states_.push_back(std::move(edits));
    ++current_;
}

bool PlanEdits::undo() {
    if (!can_undo())
        return false;
    --current_;
    return true;
}

bool PlanEdits::redo() {
    if (!can_redo())
        return false;
    ++current_;
    return true;
}

void PlanEdits::reset() {
    // One empty state must remain, because overrides() indexes states_ without a check.
    states_.assign(1, {});
    current_ = 0;
}

}  // namespace tarnwick
