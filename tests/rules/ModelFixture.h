/*
 * Builds small RSequence models by hand and checks that their cross-references agree. The builders
 * return raw pointers to objects that the sequence, its tracks or their sets own, so a pointer is
 * valid only while a holder keeps the object. checkSeq walks the tracks first, then the track
 * families, and then the clips and groups, since the clip checks need what was gathered before. It
 * changes nothing and collects its findings in one text, which EXPECT_SEQ_OK shows on failure.
 */
#pragma once

// Helpers for the rules model tests: building small sequences by hand and a
// consistency check run after every operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "rules/RulesClip.h"
#include "rules/RulesSequence.h"
#include "rules/RulesTrack.h"

namespace rules_test {

// The kind is set before the track joins the sequence. Tracks with the same typeId need the same
// kind, or checkSeq reports the one that differs from the first.
inline rules::RTrack* addTrack(rules::RSequence& seq, int typeId, int kind = 1)
{
    auto t = rules::newRTrack(typeId);
    t->kind = kind;
    return rules::seqAddTrack(&seq, std::move(t));
}

// A clip owned by the sequence, on no track.
inline rules::RClip* newClip(rules::RSequence& seq, int start, int duration, int in = 0)
{
    auto c = std::make_unique<rules::RClip>();
    // Ids come from the sequence's own counter, which keeps them distinct; checkSeq needs that to
    // order clips with equal start and duration.
    c->id = seq.nextClipId++;
    c->start = start;
    c->duration = duration;
    c->in = in;
    c->fileName = "clip" + std::to_string(c->id) + ".wav";
    c->baseName = "clip" + std::to_string(c->id);
    // The pointer is taken before the move, which leaves c empty.
    rules::RClip* p = c.get();
    seq.clips.push_back(std::move(c));
    return p;
}

inline rules::RClip* putClip(rules::RSequence& seq, rules::RTrack* t, int start, int duration, int in = 0)
{
    rules::RClip* c = newClip(seq, start, duration, in);
    rules::trackAddClip(t, c, 0, rules::OverlapIgnore);
    return c;
}

// A new group of the set holding the clips, in the order given.
inline rules::RGroup* addGroup(rules::RGroupSet& set, const std::vector<rules::RClip*>& clips)
{
    rules::RGroup* g = set.at(set.createGroup());
    for (rules::RClip* c : clips)
        g->add(c);
    return g;
}

// A new placed group of the track holding the clips, in the order given.
inline rules::RGroup* addPlacedGroup(rules::RTrack* t, const std::vector<rules::RClip*>& clips)
{
    rules::RGroup* g = addGroup(t->placedGroups, clips);
    g->track = t;
    return g;
}

// A direct sync link both ways, both clips synced.
inline void syncLink(rules::RClip* a, rules::RClip* b)
{
    rules::clipAddToSynchroList(a, b);
    rules::clipAddToSynchroList(b, a);
    a->flags |= rules::kClipSynced;
    b->flags |= rules::kClipSynced;
}

// The starts of the clips, in the order given.
inline std::vector<int> startsOf(const std::vector<rules::RClip*>& clips)
{
    std::vector<int> s;
    for (const rules::RClip* c : clips)
        s.push_back(c->start);
    return s;
}

// Gathers by address, so a group that a track and a union both hold is counted once.
inline void collectGroups(const rules::RGroupSet& set, std::set<const rules::RGroup*>& out)
{
    for (const auto& g : set.groups)
        out.insert(g.get());
}

// Sorted lists in key order, both lists holding the same clips once, back-links
// of tracks and clips, family and track indices, group back-links both ways.
inline ::testing::AssertionResult checkSeq(const rules::RSequence& seq)
{
    std::ostringstream err;
    std::set<const rules::RClip*> onTracks;
    for (size_t ti = 0; ti < seq.tracks.size(); ++ti) {
        const rules::RTrack* t = seq.tracks[ti].get();
        if (t->index != int(ti))
            err << "track " << ti << " has index " << t->index << "; ";
        if (t->seq != &seq)
            err << "track " << ti << " has wrong seq; ";
        // The conditions run in this order so that relIndex is known to be in range before it is
        // used as an index. Passing them also proves that the family is not empty, which front()
        // below needs.
        auto fam = seq.relativeTracks.find(t->typeId);
        if (fam == seq.relativeTracks.end() || t->relIndex < 0 || t->relIndex >= int(fam->second.size())
            || fam->second[size_t(t->relIndex)] != t)
            err << "track " << ti << " relIndex " << t->relIndex << " wrong; ";
        else if (fam->second.front()->kind != t->kind)
            err << "track " << ti << " kind differs from its family; ";
        // Equal sizes, no clip listed twice and each clip found once in physical together prove
        // that the two lists hold the same clips.
        if (t->clips.size() != t->physical.size())
            err << "track " << ti << " list sizes differ; ";
        for (size_t i = 0; i < t->clips.size(); ++i) {
            const rules::RClip* c = t->clips[i];
            if (c->track != t)
                err << "clip " << c->id << " does not point to track " << ti << "; ";
            // The set spans the whole sequence, so a clip listed on two tracks is caught as well
            // as one listed twice on the same track.
            if (!onTracks.insert(c).second)
                err << "clip " << c->id << " listed twice; ";
            if (std::count(t->physical.begin(), t->physical.end(), c) != 1)
                err << "clip " << c->id << " not once in physical; ";
            if (i > 0) {
                const rules::RClip* p = t->clips[i - 1];
                // The key must rise strictly: (0, 500, 1) before (0, 500, 2) passes, while the
                // reverse order or an equal key fails.
                if (std::make_tuple(p->start, p->duration, p->id) >= std::make_tuple(c->start, c->duration, c->id))
                    err << "track " << ti << " unsorted at " << i << "; ";
            }
        }
        for (size_t i = 0; i < t->physical.size(); ++i)
            if (t->physical[i]->physicalIndex != int(i))
                err << "clip " << t->physical[i]->id << " physicalIndex " << t->physical[i]->physicalIndex << " at " << i << "; ";
    }
    for (const auto& fam : seq.relativeTracks)
        for (size_t r = 0; r < fam.second.size(); ++r)
            if (fam.second[r]->relIndex != int(r) || fam.second[r]->typeId != fam.first)
                err << "family " << fam.first << " entry " << r << " wrong; ";

    // Groups are collected from three kinds of holder, because a union can keep a group alive
    // after its track's set has let it go.
    std::set<const rules::RGroup*> groups;
    collectGroups(seq.synchroGroups, groups);
    for (const auto& t : seq.tracks)
        collectGroups(t->placedGroups, groups);
    for (const auto& u : seq.unions.unions)
        collectGroups(*u, groups);
    for (const auto& c : seq.clips) {
        if (!c->track && onTracks.count(c.get()))
            err << "clip " << c->id << " without track is listed; ";
        if (!c->track && c->physicalIndex != -1)
            err << "clip " << c->id << " off track keeps physicalIndex; ";
        if (c->track && !onTracks.count(c.get()))
            err << "clip " << c->id << " points to a track that does not list it; ";
        std::set<const rules::RGroup*> seen;
        for (const rules::RGroup* g : c->groups) {
            if (!seen.insert(g).second)
                err << "clip " << c->id << " links a group twice; ";
            // An unknown group is compared by address alone. What g points to is read only in the
            // branch below, where a holder is known to keep it alive.
            if (!groups.count(g))
                err << "clip " << c->id << " links a group held by no set; ";
            else if (std::find(g->clips.begin(), g->clips.end(), c.get()) == g->clips.end())
                err << "clip " << c->id << " links a group that does not list it; ";
        }
    }
    // The opposite direction of the check above. One back-link is enough however often the clip is
    // listed, so a group {c0, c0} with a single link passes.
    for (const rules::RGroup* g : groups)
        for (const rules::RClip* c : g->clips)
            if (std::find(c->groups.begin(), c->groups.end(), g) == c->groups.end())
                err << "group lists clip " << c->id << " without back-link; ";

    const std::string s = err.str();
    if (s.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s;
}

struct Span {
    int start;
    int end;
};

inline std::string spanText(SpanT<int> s)
{
    return "{" + std::to_string(s.start) + ", " + std::to_string(s.end) + "}";
}

} // namespace rules_test

#define EXPECT_SEQ_OK(seq) EXPECT_TRUE(rules_test::checkSeq(seq))
