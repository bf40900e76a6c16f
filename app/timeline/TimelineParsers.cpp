/*
 * Reads a timeline file into a TimelineSnapshot: FCPXML through the engine's project reader, xmeml
 * through a streaming state machine, JSON stage dumps through Qt's document classes. Each reader
 * drops clips with a negative start or no length and appends the rest in reading order.
 * finishSnapshot then sorts the clips, drops repeated audio clips and builds tracks that refer to
 * clips by position. Work that pairs clips with their reading order must therefore be done before
 * it. A file that cannot be read gives a snapshot without clips rather than an error.
 */
#include "timeline/TimelineParsers.h"

#include "timeline/TrackAppearance.h"
#include "model/Clip.h"
#include "model/MediaFile.h"
#include "model/MediaLink.h"
#include "model/Project.h"
#include "model/Sequence.h"
#include "model/Track.h"
#include "xml/TarveloSync.h"
#include "xml/XmlFcpX.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// Sum that stays in range, for lengths read from damaged files.
int64_t addClamped(int64_t a, int64_t b)
{
    // Overflow needs both operands to have the same sign, so the sign of b alone tells which end
    // of the range was passed.
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// ---------------------------------------------------------------------------------------------
// Display order, stereo de-duplication and track building, shared by both readers.

bool displayBefore(TimelineClip const& a, TimelineClip const& b)
{
    if (a.kind == b.kind) {
        if (a.trackIndex != b.trackIndex)
            return a.trackIndex < b.trackIndex;
        return a.start < b.start;
    }
    // Kinds sort in descending text order, which puts "video" before "audio".
    return a.kind > b.kind;
}

void dedupeStereoAudioClips(TimelineSnapshot& snapshot)
{
    QList<TimelineClip> const& old = snapshot.clips;
    // Positions are sorted instead of clips. The variable old refers to snapshot.clips itself, so
    // that list must stay untouched until the final move.
    std::vector<qsizetype> order(size_t(old.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Stable, so clips that agree in kind, track and start keep their reading order.
    std::stable_sort(order.begin(), order.end(),
                     [&old](qsizetype a, qsizetype b) { return displayBefore(old.at(a), old.at(b)); });

    QList<TimelineClip> kept;
    kept.reserve(old.size());
    QSet<QString> seen;
    for (qsizetype pos : order) {
        TimelineClip const& c = old.at(pos);
        if (c.kind == QLatin1String("audio")) {
            // The track is left out of the key. As the order is sorted, the copy on the lowest
            // track comes first and survives.
            QString key = c.name.toLower() + QLatin1Char('|') + QString::number(c.start);
            if (seen.contains(key))
                continue;
            seen.insert(std::move(key));
        }
        kept.append(c);
    }

    // Closes the gaps left by dropped clips: with stereo pairs on audio tracks 0/1 and 2/3, the
    // survivors on 0 and 2 become 0 and 1. The list is sorted by track, so the new numbers follow
    // the old track order.
    QMap<int32_t, int32_t> renumber;
    int32_t counter = 0;
    for (TimelineClip& c : kept) {
        if (c.kind != QLatin1String("audio"))
            continue;
        auto it = renumber.constFind(c.trackIndex);
        if (it == renumber.constEnd())
            it = renumber.insert(c.trackIndex, counter++);
        c.trackIndex = it.value();
    }
    snapshot.clips = std::move(kept);
}

// Groups clips into tracks in order of first appearance, which after the sort puts video before
// audio and lower numbers first. Only tracks that hold a clip appear: video clips on indices 0 and
// 2 give V1 and V3. durationFrames becomes the largest clip end; without clips it keeps the value
// the caller set.
void rebuildTracks(TimelineSnapshot& snapshot)
{
    snapshot.tracks.clear();
    if (snapshot.clips.isEmpty())
        return;
    QHash<QString, qsizetype> trackOfKey;
    int64_t maxEnd = 0;
    for (qsizetype i = 0; i < snapshot.clips.size(); ++i) {
        TimelineClip const& c = snapshot.clips.at(i);
        maxEnd = std::max(maxEnd, c.end);
        QString const key = c.kind + QLatin1Char(':') + QString::number(c.trackIndex);
        auto it = trackOfKey.constFind(key);
        qsizetype at;
        if (it == trackOfKey.constEnd()) {
            TimelineTrack t;
            t.label = (c.kind == QLatin1String("video") ? QStringLiteral("V%1") : QStringLiteral("A%1"))
                          .arg(c.trackIndex + 1);
            t.kind = c.kind;
            t.trackIndex = c.trackIndex;
            at = snapshot.tracks.size();
            snapshot.tracks.append(t);
            trackOfKey.insert(key, at);
        } else {
            at = it.value();
        }
        // Clips are visited in sorted order, so a track's indices run by start frame. They are
        // positions in snapshot.clips and go stale if that list is reordered.
        snapshot.tracks[at].clipIndices.append(int32_t(i));
    }
    if (maxEnd > 0)
        snapshot.durationFrames = maxEnd;
}

// The order matters: clips must be dropped and renumbered before tracks store their positions and
// labels, and the appearance step is given the finished tracks.
void finishSnapshot(TimelineSnapshot& snapshot)
{
    dedupeStereoAudioClips(snapshot);
    rebuildTracks(snapshot);
    applyTrackAppearance(snapshot);
}

// ---------------------------------------------------------------------------------------------
// Format of a timeline file as the sync driver tells it: by content, so that a synced result
// (always named ".xml") of an FCPXML timeline is read as FCPXML.

bool isFcpxmlFile(QString const& path)
{
    return TarveloSync::detectFormat(QFile::encodeName(path).toStdString()) == "fcpx";
}

// FCPXML goes through the engine's FCPXML reader into a project, then takes the same display
// steps as xmeml: every sequence's clips, track numbers running on across sequences.
TimelineSnapshot parseFcpxmlFile(QString const& path)
{
    TimelineSnapshot snapshot;
    Project project;
    XmlFcpX reader(&project);
    if (!reader.read(QFile::encodeName(path).toStdString()))
        return snapshot;

    // Running track offsets: after a first sequence with two video tracks, index 0 of the second
    // becomes 2. Clip starts are not shifted, so all sequences share one frame axis.
    int32_t videoBase = 0;
    int32_t audioBase = 0;
    int64_t firstDuration = 0;
    bool first = true;
    for (auto const& seq : project.sequences) {
        if (!seq)
            continue;
        if (first) {
            snapshot.name = QString::fromStdString(seq->name);
            firstDuration = seq->duration;
            first = false;
        }
        // Name and duration come from the first sequence, but the rate comes from the last one
        // whose fps is above 1.
        if (seq->fps > 1.0)
            snapshot.fps = seq->fps;
        auto addTracks = [&](auto const& tracks, QString const& kind, int32_t base) {
            for (auto const& track : tracks) {
                if (!track)
                    continue;
                for (Clip const* c : track->clips) {
                    if (!c)
                        continue;
                    TimelineClip clip;
                    clip.id = QString::fromStdString(c->xmlClipId);
                    clip.name = QString::fromStdString(c->name);
                    if (clip.name.isEmpty())
                        clip.name = clip.id;
                    clip.kind = kind;
                    clip.trackIndex = base + std::max(track->index, 0);
                    clip.start = c->start;
                    clip.duration = c->length;
                    clip.end = addClamped(clip.start, clip.duration);
                    clip.in = c->in;
                    clip.out = c->out;
                    if (c->mediaLink && c->mediaLink->mediaFile) {
                        clip.mediaPath = QString::fromStdString(c->mediaLink->mediaFile->path);
                        clip.mediaPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
                    }
                    // The clamped sum keeps a huge length valid, while a zero or negative length
                    // leaves end at or before start and the clip is dropped.
                    if (clip.start < 0 || clip.end <= clip.start)
                        continue;
                    clip.color = colorForClip(clip);
                    snapshot.clips.append(clip);
                }
            }
            // The whole list size is added, null and empty tracks included.
            return base + int32_t(tracks.size());
        };
        videoBase = addTracks(seq->videoTracks, QStringLiteral("video"), videoBase);
        audioBase = addTracks(seq->audioTracks, QStringLiteral("audio"), audioBase);
    }
    finishSnapshot(snapshot);
    // The clips' largest end takes precedence; the first sequence's own duration only fills in
    // when they gave none.
    if (snapshot.durationFrames < 1 && firstDuration > 0)
        snapshot.durationFrames = firstDuration;
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// xmeml reader: one forward pass, depth counters instead of a tree.

bool isClipNestedBlock(QStringView name)
{
    // These blocks can hold elements such as name, start or duration of their own, which would
    // otherwise be taken for fields of the surrounding clip item.
    static constexpr QLatin1StringView s_blocks[] = {
        QLatin1StringView("filter"),   QLatin1StringView("marker"),      QLatin1StringView("linking"),
        QLatin1StringView("comments"), QLatin1StringView("logginginfo"), QLatin1StringView("labels"),
        QLatin1StringView("transitionitem"), QLatin1StringView("generatoritem")};
    for (QLatin1StringView block : s_blocks) {
        if (name == block)
            return true;
    }
    return false;
}

int64_t toInt64(QString const& text)
{
    // Text that is not a decimal integer, or does not fit, gives 0. For a duration that reads as
    // "not given", and completeClip then works from start and end.
    bool ok = false;
    qlonglong v = text.toLongLong(&ok, 10);
    return ok ? v : 0;
}

// A pathurl as a local path with "/" separators.
QString localPathFromUrl(QString const& text)
{
    QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
    QString p;
    if (url.isLocalFile()) {
        // "file://localhost/..." names this machine: without this the path would come out
        // as a network share "//localhost/...".
        if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            url.setHost(QString());
        p = url.toLocalFile();
    } else {
        // Text that is not a file URL, such as a bare path, lands here. Percent escapes are
        // decoded as well, so "D:\My%20Clips\a.wav" ends up as "D:/My Clips/a.wav".
        QString u = text.trimmed();
        if (u.startsWith(QLatin1String("file://localhost/"), Qt::CaseInsensitive))
            u.remove(0, 17);
        else if (u.startsWith(QLatin1String("file://localhost"), Qt::CaseInsensitive))
            u.remove(0, 16);
        else if (u.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
            u.remove(0, 7);
        p = QUrl::fromPercentEncoding(u.toUtf8());
    }
    // Drops the slash that a URL puts before a drive letter: "/C:/Media/a.wav" becomes
    // "C:/Media/a.wav".
    if (p.size() > 2 && p.at(0) == QLatin1Char('/') && p.at(1).isLetter() && p.at(2) == QLatin1Char(':'))
        p.remove(0, 1);
    // Timelines written on Windows use "\" whatever platform reads them.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// Branch of the media element being read: None until a video or audio element opens, and again
// once the outermost media closes.
enum class MediaKind { None, Video, Audio };

// State of the xmeml pass, fed one start or end tag at a time. The depth counters tell which
// element the reader is in, and clip collects the open clip item until completeClip keeps or drops
// it. Finished paths go into the two tables, so items that only refer to a file can still find its
// path.
struct XmemlReader {
    TimelineSnapshot snapshot;
    int sequenceDepth = 0;
    int mediaDepth = 0;
    int clipDepth = 0;
    // Open elements inside a file or nested block of the current clip item, that block included; 0
    // means directly in the item.
    int skipDepth = 0;
    MediaKind kind = MediaKind::None;
    // Starting at -1 makes the first track element index 0. Neither counter is reset, so numbering
    // runs on across sequences.
    int videoTrack = -1;
    int audioTrack = -1;
    int64_t sequenceDuration = 0;
    // Id and name of the file element being read, cleared when it closes so that later paths are
    // not stored under them.
    QString fileId;
    QString fileName;
    QHash<QString, QString> pathById;
    QHash<QString, QString> pathByName;
    TimelineClip clip;
    QString clipFileId;          // first file id the clip item names
    QList<QString> keptFileIds;  // per kept clip, for references to files described later

    void beginClip(QXmlStreamReader& xml)
    {
        clip = TimelineClip();
        clip.id = xml.attributes().value(QLatin1String("id")).toString();
        if (kind == MediaKind::Audio) {
            clip.kind = QStringLiteral("audio");
            clip.trackIndex = std::max(audioTrack, 0);
        } else {
            // A clip item outside both branches counts as video on track 0. The max covers an item
            // that comes before any track element.
            clip.kind = QStringLiteral("video");
            clip.trackIndex = kind == MediaKind::Video ? std::max(videoTrack, 0) : 0;
        }
        skipDepth = 0;
        fileId.clear();
        fileName.clear();
        clipFileId.clear();
    }

    // Files the path under each name known at this moment. Empty keys are left out, so a lookup
    // with an empty id or name finds nothing; a later path replaces an earlier one under the same
    // key.
    void rememberPath(QString const& p)
    {
        if (!fileId.isEmpty())
            pathById.insert(fileId, p);
        if (!fileName.isEmpty())
            pathByName.insert(fileName, p);
        if (!clip.name.isEmpty())
            pathByName.insert(clip.name, p);
    }

    void handlePathUrl(QString const& text)
    {
        QString const p = localPathFromUrl(text);
        // The first path wins for the clip, while further ones are still remembered for other
        // items.
        if (clip.mediaPath.isEmpty())
            clip.mediaPath = p;
        if (!p.isEmpty())
            rememberPath(p);
    }

    void completeFile()
    {
        // A file element holding only an id refers to one described earlier, so its path comes
        // from the table.
        if (clip.mediaPath.isEmpty()) {
            auto it = pathById.constFind(fileId);
            if (it != pathById.constEnd())
                clip.mediaPath = it.value();
        }
        // Stored again because the file's name may follow its pathurl and was then still unknown
        // to handlePathUrl.
        if (!clip.mediaPath.isEmpty())
            rememberPath(clip.mediaPath);
        fileId.clear();
        fileName.clear();
    }

    // Fills gaps from what the item did give, then keeps the clip if it has a valid place on the
    // timeline. The name fallback runs before the path lookup, which depends on the name.
    void completeClip()
    {
        // An end that is missing or not after start is derived: start 100, end -1 and duration 50
        // give end 150.
        if (clip.end <= clip.start && clip.duration > 0)
            clip.end = addClamped(clip.start, clip.duration);
        if (clip.name.isEmpty())
            clip.name = clip.id;
        if (clip.out <= clip.in && clip.duration > 0)
            clip.out = addClamped(clip.in, clip.duration);
        if (clip.mediaPath.isEmpty()) {
            auto it = pathByName.constFind(clip.name);
            if (it != pathByName.constEnd())
                clip.mediaPath = it.value();
        }
        if (clip.start >= 0 && clip.end > clip.start) {
            clip.color = colorForClip(clip);
            // Filled in last, so that the end and out fallbacks above only see a duration the file
            // really stated.
            if (clip.duration <= 0)
                clip.duration = clip.end - clip.start;
            // Both lists grow together: parseXmemlFile pairs them by index.
            snapshot.clips.append(clip);
            keptFileIds.append(clipFileId);
        }
        skipDepth = 0;
        fileId.clear();
        fileName.clear();
    }

    // Chooses by depth: track structure inside media, then fields of an open clip item, then
    // fields of the sequence itself. Elements outside these levels only affect the counters, so
    // clip items outside a sequence's media are ignored.
    void startElement(QXmlStreamReader& xml)
    {
        // This is a view into the reader's own data, so it must not be used once readElementText
        // has moved the reader on.
        QStringView const n = xml.name();
        if (n == QLatin1String("sequence"))
            ++sequenceDepth;

        if (mediaDepth == 1 && clipDepth == 0) {
            if (n == QLatin1String("media")) {
                if (sequenceDepth == 1)
                    ++mediaDepth;
            } else if (n == QLatin1String("clipitem")) {
                beginClip(xml);
                clipDepth = 1;
            } else if (n == QLatin1String("video")) {
                kind = MediaKind::Video;
            } else if (n == QLatin1String("audio")) {
                kind = MediaKind::Audio;
            } else if (n == QLatin1String("track")) {
                if (kind == MediaKind::Video)
                    ++videoTrack;
                else if (kind == MediaKind::Audio)
                    ++audioTrack;
            }
            return;
        }
        // A clip item inside another only raises clipDepth. Above 1 no fields are read, so nested
        // content cannot overwrite the outer clip.
        if (n == QLatin1String("clipitem") && mediaDepth >= 1) {
            if (clipDepth == 0) {
                beginClip(xml);
                clipDepth = 1;
            } else {
                ++clipDepth;
            }
            return;
        }
        if (n == QLatin1String("media") && sequenceDepth == 1 && clipDepth == 0) {
            ++mediaDepth;
            return;
        }
        if (clipDepth == 1) {
            // readElementText consumes the closing tag too, so those elements never reach
            // endElement and must not raise skipDepth. Every other element raises it here and
            // lowers it there. A second name takes the last branch, since fileName is already set.
            if (skipDepth > 0) {
                if (n == QLatin1String("name") && fileName.isEmpty())
                    fileName = xml.readElementText();
                else if (n == QLatin1String("pathurl"))
                    handlePathUrl(xml.readElementText());
                else
                    ++skipDepth;
                return;
            }
            if (n == QLatin1String("file")) {
                fileId = xml.attributes().value(QLatin1String("id")).toString();
                // Kept apart from fileId, which is cleared when the file element closes, so
                // parseXmemlFile can still resolve the reference after the pass.
                if (clipFileId.isEmpty())
                    clipFileId = fileId;
                fileName.clear();
                skipDepth = 1;
            } else if (isClipNestedBlock(n)) {
                skipDepth = 1;
            } else if (n == QLatin1String("name") && clip.name.isEmpty()) {
                clip.name = xml.readElementText();
            } else if (n == QLatin1String("start")) {
                clip.start = toInt64(xml.readElementText());
            } else if (n == QLatin1String("end")) {
                clip.end = toInt64(xml.readElementText());
            } else if (n == QLatin1String("in")) {
                clip.in = toInt64(xml.readElementText());
            } else if (n == QLatin1String("out")) {
                clip.out = toInt64(xml.readElementText());
            } else if (n == QLatin1String("duration") && clip.duration <= 0) {
                clip.duration = toInt64(xml.readElementText());
            }
            return;
        }
        // Only reached outside media, so timebase and duration values of tracks and clips are not
        // mistaken for the sequence's. The first name and first nonzero duration stay, while a
        // later timebase above 1 replaces the earlier one.
        if (sequenceDepth == 1 && clipDepth == 0 && mediaDepth == 0) {
            if (n == QLatin1String("name") && snapshot.name.isEmpty()) {
                snapshot.name = xml.readElementText();
            } else if (n == QLatin1String("timebase")) {
                bool ok = false;
                double const tb = xml.readElementText().toDouble(&ok);
                if (ok && tb > 1.0)
                    snapshot.fps = tb;
            } else if (n == QLatin1String("duration") && sequenceDuration == 0) {
                sequenceDuration = toInt64(xml.readElementText());
            }
        }
    }

    void endElement(QXmlStreamReader& xml)
    {
        QStringView const n = xml.name();
        // Mirrors the count in startElement. It applies at clipDepth 1 only, because elements of
        // nested clip items were not counted there either.
        if (clipDepth == 1 && skipDepth > 0) {
            --skipDepth;
            // Reaching 0 on a file tag means the clip's own file has closed, not one deeper inside
            // a skipped block.
            if (skipDepth == 0 && n == QLatin1String("file")) {
                completeFile();
                return;
            }
        }
        if (n == QLatin1String("clipitem") && clipDepth > 0) {
            --clipDepth;
            if (clipDepth == 0)
                completeClip();
        }
        if (n == QLatin1String("sequence") && sequenceDepth > 0)
            --sequenceDepth;
        // Media elements inside a clip item were not counted on opening, so their closing tags are
        // passed over here.
        if (n == QLatin1String("media") && mediaDepth > 0 && clipDepth == 0) {
            --mediaDepth;
            if (mediaDepth == 0)
                kind = MediaKind::None;
        }
    }
};

TimelineSnapshot parseXmemlFile(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TimelineSnapshot();
    // One read: the stream reader is much faster on memory than on a device, and XML
    // normalises line ends itself.
    QByteArray const content = file.readAll();
    file.close();

    XmemlReader r;
    QXmlStreamReader xml(content);
    xml.setNamespaceProcessing(false); // xmeml has none; saves work on every element
    // Malformed XML also ends the loop, since atEnd turns true on an error; clips completed before
    // that point are kept.
    while (!xml.atEnd()) {
        QXmlStreamReader::TokenType const token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
            r.startElement(xml);
        else if (token == QXmlStreamReader::EndElement)
            r.endElement(xml);
    }

    TimelineSnapshot& snapshot = r.snapshot;
    // Second chance for clips without a path, now that the tables cover the whole file: by clip
    // name first, then by file id. It must run before finishSnapshot, whose sorting would break
    // the pairing with keptFileIds.
    for (qsizetype i = 0; i < snapshot.clips.size(); ++i) {
        TimelineClip& c = snapshot.clips[i];
        if (!c.mediaPath.isEmpty())
            continue;
        auto it = r.pathByName.constFind(c.name);
        if (it != r.pathByName.constEnd()) {
            c.mediaPath = it.value();
            continue;
        }
        // A clip item may name a file by id before the item that describes it.
        QString const& id = r.keptFileIds.at(i);
        if (id.isEmpty())
            continue;
        auto byId = r.pathById.constFind(id);
        if (byId != r.pathById.constEnd())
            c.mediaPath = byId.value();
    }
    finishSnapshot(snapshot);
    // Only used when no clip gave the timeline a length.
    if (snapshot.durationFrames < 1 && r.sequenceDuration > 0)
        snapshot.durationFrames = r.sequenceDuration;
    // The variable is a reference to a member of r, so a plain return would copy the snapshot.
    return std::move(snapshot);
}

// ---------------------------------------------------------------------------------------------
// Stage-dump reader.

int64_t jsonInt64(QJsonObject const& o, QLatin1String key)
{
    // Going through QVariant also accepts numbers written as strings; a missing key gives 0.
    return o.value(key).toVariant().toLongLong();
}

} // namespace

// The content decides, not the extension: whatever is not recognised as FCPXML goes to the xmeml
// reader.
TimelineSnapshot XmlTimelineParser::parseFile(const QString& path)
{
    if (isFcpxmlFile(path))
        return parseFcpxmlFile(path);
    return parseXmemlFile(path);
}

// Reads the first sequence of a JSON dump; others are ignored. A file that cannot be opened, is
// not a JSON object or has no sequences gives a default snapshot.
TimelineSnapshot StageDumpParser::parseFile(const QString& path)
{
    TimelineSnapshot snapshot;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return snapshot;
    QJsonDocument const doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return snapshot;
    QJsonArray const sequences = doc.object().value(QLatin1String("sequences")).toArray();
    if (sequences.isEmpty())
        return snapshot;

    QJsonObject const s = sequences.at(0).toObject();
    snapshot.name = s.value(QLatin1String("name")).toString();
    snapshot.fps = s.value(QLatin1String("fps")).toDouble(24.0);
    // Stays only if no clip has a positive end; otherwise rebuildTracks replaces it with the
    // largest clip end.
    snapshot.durationFrames = jsonInt64(s, QLatin1String("durationFrames"));

    QJsonArray const clips = s.value(QLatin1String("clips")).toArray();
    for (QJsonValue const& v : clips) {
        QJsonObject const c = v.toObject();
        TimelineClip clip;
        clip.name = c.value(QLatin1String("name")).toString();
        clip.id = c.value(QLatin1String("original_clip_id")).toString();
        if (clip.id.isEmpty())
            clip.id = clip.name;
        clip.kind = c.value(QLatin1String("kind")).toString(QStringLiteral("video"));
        // The dump counts tracks from 1 and the snapshot from 0: 3 becomes 2, while a missing,
        // zero or negative value becomes 0.
        clip.trackIndex = std::max(c.value(QLatin1String("track_index")).toInt(1), 1) - 1;
        clip.start = jsonInt64(c, QLatin1String("start"));
        clip.end = jsonInt64(c, QLatin1String("end"));
        clip.duration = jsonInt64(c, QLatin1String("duration"));
        clip.in = jsonInt64(c, QLatin1String("in"));
        clip.out = jsonInt64(c, QLatin1String("out"));
        clip.mediaPath = c.value(QLatin1String("file_path")).toString();
        // A missing end is derived from the duration. An array entry that is no object reads as
        // all zeros and is dropped here.
        if (clip.end <= clip.start) {
            if (clip.duration < 1)
                continue;
            clip.end = addClamped(clip.start, clip.duration);
        }
        if (clip.start < 0 || clip.start >= clip.end)
            continue;
        clip.color = colorForClip(clip);
        snapshot.clips.append(clip);
    }
    finishSnapshot(snapshot);
    return snapshot;
}
