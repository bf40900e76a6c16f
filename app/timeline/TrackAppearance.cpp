/*
 * Gives clips their colours and audio-only flags, then gives tracks a colour, a flag and a source
 * name. applyTrackAppearance goes over the clips first, because its track pass reads the colour
 * and flag just written to each clip. Names come from prettySourceName, which walks a media path
 * from the innermost folder outwards and takes the first folder that folderSourceName recognises.
 * Calls share only constant tables and a compiled pattern.
 */
#include "timeline/TrackAppearance.h"

#include "timeline/TimelineMarking.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kHues[16] = {210, 32, 168, 338, 48, 265, 12, 120, 80, 292, 190, 0, 145, 240, 55, 310};

// Accepts a whole folder name made of one letter a to d, an optional separator and a form of "cam"
// or "camera", so "a-cam" and "B Cameras" match while "cam a" does not. Group 1 holds the letter.
QRegularExpression const& cameraPattern()
{
    static QRegularExpression const s_pattern(
        QStringLiteral("^([a-d])\\s*[-_]?\\s*cams?(?:era)?s?$"),
        QRegularExpression::CaseInsensitiveOption);
    return s_pattern;
}

QString folderSourceName(QString const& folder)
{
    // The trimmed text keeps its spelling for display; the lower-case one with collapsed spaces is
    // only compared.
    QString const t = folder.trimmed();
    QString const k = t.toLower().simplified();
    static QSet<QString> const s_skipped = {
        QStringLiteral("clip"), QStringLiteral("dcim"), QStringLiteral("private"),
        QStringLiteral("audio files"), QStringLiteral("m4root"), QStringLiteral("contents"),
        QStringLiteral("mp4"), QStringLiteral("wav")};
    // An empty result sends prettySourceName on to the parent folder.
    if (s_skipped.contains(k))
        return {};
    QRegularExpressionMatch const m = cameraPattern().match(k);
    if (m.hasMatch())
        return QStringLiteral("Camera %1").arg(m.captured(1).toUpper());
    if ((k.contains(QLatin1String("2nd")) || k.contains(QLatin1String("second")))
        && k.contains(QLatin1String("shoot")))
        return QStringLiteral("2nd Shooter");
    // Longer names fall through to the rules below, so a whole sentence does not become a track
    // name.
    if (k.startsWith(QLatin1String("camera ")) && t.size() <= 20)
        return t;
    if (k == QLatin1String("rec") || k.startsWith(QLatin1String("recorder")))
        return QStringLiteral("Recorder");
    if (k.contains(QLatin1String("zoom")))
        return t;
    if (k == QLatin1String("sound") || k == QLatin1String("audio"))
        return t;
    if (k.contains(QLatin1String("lav")) || k.contains(QLatin1String("dji")))
        return t;
    return {};
}

} // namespace

QColor paletteColor(int index, bool audio)
{
    // The remainder is taken before the absolute value, so even the lowest int gives an index in
    // 0..15. Index 18 gives entry 2, hue 168; index -3 gives entry 3.
    int const hue = kHues[std::abs(index % 16)];
    return audio ? QColor::fromHsv(hue, 90, 168) : QColor::fromHsv(hue, 130, 205);
}

QColor colorForClip(TimelineClip const& clip)
{
    // The shift keeps video and audio tracks of equal index apart: on track 0 video gets hue 210
    // and audio hue 80.
    int const offset = clip.kind == QLatin1String("video") ? 0 : 8;
    return paletteColor(clip.trackIndex + offset, clip.kind == QLatin1String("audio"));
}

QString prettySourceName(QString const& path)
{
    if (path.isEmpty())
        return {};
    // Backslashes are folder separators in the paths of any platform's timeline.
    QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    decoded.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList const parts = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Starting at the second to last part leaves out the file name; the signed index ends the loop
    // at once for a bare name. For "/A Cam/DCIM/C1.MP4", DCIM gives nothing and "A Cam" gives
    // "Camera A".
    for (qsizetype i = parts.size() - 2; i >= 0; --i) {
        QString const name = folderSourceName(parts.at(i));
        if (!name.isEmpty())
            return name;
    }
    return {};
}

void applyTrackAppearance(TimelineSnapshot& snapshot)
{
    QList<TimelineClip>& clips = snapshot.clips;
    QList<QString> stems;
    stems.reserve(clips.size());
    QSet<QString> videoStems;
    // All video stems must be known before any clip is grouped, since an audio clip may come
    // before the video it belongs to. The stems list runs parallel to clips.
    for (TimelineClip const& c : clips) {
        stems.append(mediaStem(c));
        if (c.kind == QLatin1String("video"))
            videoStems.insert(stems.last());
    }

    QHash<QString, int> groupOfKey;
    int nextGroup = 0;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        TimelineClip& c = clips[i];
        QString const& s = stems.at(i);
        bool const hasVideo = !s.isEmpty() && videoStems.contains(s);
        // The prefixes keep a track number from meeting an equal media stem: track 1 gives "a:1",
        // a stem "1" gives "m:1".
        QString key;
        if (c.kind == QLatin1String("audio") && !hasVideo) {
            c.audioOnly = true;
            key = QStringLiteral("a:") + QString::number(c.trackIndex);
        } else {
            c.audioOnly = false;
            key = QStringLiteral("m:") + s;
        }
        auto it = groupOfKey.constFind(key);
        int group;
        if (it != groupOfKey.constEnd()) {
            group = it.value();
        } else {
            // Groups are numbered in order of first appearance, so the palette repeats from the
            // 17th group on.
            group = nextGroup++;
            groupOfKey.insert(key, group);
        }
        c.color = paletteColor(group, c.audioOnly);
    }

    // Source names depend only on the folders, and a timeline's clips share few of them.
    QHash<QString, QString> sourceOfFolder;
    auto sourceName = [&sourceOfFolder](QString const& path) {
        qsizetype const cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        // An encoded separator in the last part, as in "/x/Zoom%2Fa.wav", adds a folder once
        // decoded, so such a path must not share the entry of "/x".
        if (cut < 0 || path.indexOf(QLatin1Char('%'), cut) >= 0)
            return prettySourceName(path);
        QString const folder = path.left(cut);
        auto it = sourceOfFolder.constFind(folder);
        if (it == sourceOfFolder.constEnd())
            it = sourceOfFolder.insert(folder, prettySourceName(path));
        return it.value();
    };

    qsizetype const n = clips.size();
    for (TimelineTrack& t : snapshot.tracks) {
        bool hasValid = false;
        bool anyNotAudioOnly = false;
        QColor first;
        // Source names counted per clip; ties go to the name met first.
        QList<QString> names;
        QList<int> counts;
        for (int32_t idx : t.clipIndices) {
            if (idx < 0 || idx >= n)
                continue;
            TimelineClip const& c = clips.at(idx);
            if (!hasValid) {
                first = c.color;
                hasValid = true;
            }
            if (!c.audioOnly)
                anyNotAudioOnly = true;
            QString name = sourceName(c.mediaPath);
            // An audio-only clip in an unrecognised folder still votes, for "Recorder"; other
            // unnamed clips do not vote.
            if (name.isEmpty() && c.audioOnly)
                name = QStringLiteral("Recorder");
            if (name.isEmpty())
                continue;
            qsizetype const at = names.indexOf(name);
            if (at < 0) {
                names.append(name);
                counts.append(1);
            } else {
                ++counts[at];
            }
        }
        // An audio track without a valid clip index counts as audio-only too.
        t.audioOnly = t.kind == QLatin1String("audio") && !anyNotAudioOnly;
        if (hasValid)
            t.color = first;
        else
            t.color = t.audioOnly ? QColor::fromHsv(210, 90, 168) : QColor::fromHsv(210, 130, 205);
        int best = -1;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (best < 0 || counts.at(i) > counts.at(best))
                best = int(i);
        }
        if (best >= 0)
            t.name = names.at(best);
        else
            t.name = t.audioOnly ? QStringLiteral("Recorder") : QString();
    }
}
