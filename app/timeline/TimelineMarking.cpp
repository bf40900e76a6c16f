/*
 * Marks timeline clips as synced (1) or not synced (2) from the engine's per-clip results. The
 * results are first folded into three tables, keyed by clip id, by kind plus name, and by media
 * stem. A clip takes its mark from the first table that knows it, and a last pass lifts marked
 * clips to 1 where their stem counts as synced. A clip found in no table and still at 0 stays at
 * 0.
 */
#include "timeline/TimelineMarking.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// One synced result wins over any number of unsynced ones for the same key, whatever their order.
void orInto(QHash<QString, bool>& table, QString const& key, bool synced)
{
    auto it = table.find(key);
    if (it == table.end())
        table.insert(key, synced);
    else if (!it.value())
        it.value() = synced;
}

QString nameKey(QString const& kind, QString const& name)
{
    return kind.toLower() + QLatin1Char('|') + name.toLower();
}

} // namespace

QString mediaStem(TimelineClip const& clip)
{
    if (!clip.mediaPath.isEmpty()) {
        // The engine keeps the backslash separators of a Windows timeline: the file name counts.
        QString const& path = clip.mediaPath;
        // With no separator both searches give -1, so cut + 1 is 0 and the whole path is used.
        // "C:\Media\Take.1.WAV" gives "take.1".
        qsizetype const cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        return QFileInfo(path.mid(cut + 1)).completeBaseName().toLower();
    }
    QString name = clip.name.toLower();
    int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension: ".take" stays whole instead of becoming an empty stem.
    if (dot > 0)
        name.truncate(dot);
    return name;
}

void applyEngineAudioMatch(TimelineSnapshot& snapshot, QList<EngineClipMatch> const& matches)
{
    if (matches.isEmpty() || snapshot.clips.isEmpty())
        return;

    QHash<QString, bool> byId;
    QHash<QString, bool> byName;
    QHash<QString, bool> byStem;
    for (EngineClipMatch const& m : matches) {
        if (!m.clipId.isEmpty())
            orInto(byId, m.clipId, m.synced);
        orInto(byName, nameKey(m.kind, m.clipName), m.synced);
        // Going through mediaStem puts results and clips under the same stem rules, so the byStem
        // lookups can meet.
        TimelineClip probe;
        probe.mediaPath = m.mediaPath;
        probe.name = m.clipName;
        QString const stem = mediaStem(probe);
        if (!stem.isEmpty())
            orInto(byStem, stem, m.synced);
    }

    QList<TimelineClip>& clips = snapshot.clips;
    for (TimelineClip& c : clips) {
        if (!c.id.isEmpty()) {
            auto it = byId.constFind(c.id);
            if (it != byId.constEnd()) {
                c.audioMatch = it.value() ? 1 : 2;
                continue;
            }
        }
        auto nit = byName.constFind(nameKey(c.kind, c.name));
        if (nit != byName.constEnd()) {
            c.audioMatch = nit.value() ? 1 : 2;
            continue;
        }
        QString const stem = mediaStem(c);
        if (!stem.isEmpty()) {
            auto sit = byStem.constFind(stem);
            if (sit != byStem.constEnd())
                c.audioMatch = sit.value() ? 1 : 2;
        }
    }

    QSet<QString> syncedStems;
    for (TimelineClip const& c : clips) {
        if (c.audioMatch == 1) {
            QString const stem = mediaStem(c);
            if (!stem.isEmpty())
                syncedStems.insert(stem);
        }
    }
    // A synced result counts for its stem even when no clip took its mark from it.
    for (auto it = byStem.constBegin(); it != byStem.constEnd(); ++it) {
        if (it.value())
            syncedStems.insert(it.key());
    }

    for (TimelineClip& c : clips) {
        if (c.audioMatch == 0)
            continue;
        QString const stem = mediaStem(c);
        if (!stem.isEmpty() && syncedStems.contains(stem))
            c.audioMatch = 1;
    }
}
