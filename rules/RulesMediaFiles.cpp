/*
 * Orders media files by a list of criteria and supplies the text and path helpers this needs.
 * Paths are kept as UTF-8 and turned into UTF-16 before they are cut into parts or compared
 * without regard to case. Case mapping works on single units through fixed ranges, so it depends
 * on no locale and does not change a text's length. The path helpers work on the text alone and do
 * not touch the disk. A trace line per file brings names and times together for the log.
 */
#include "rules/RulesMediaFiles.h"

#include <algorithm>
#include <cstdio>

#include "metadata/MediaRecTime.h"
#include "model/MediaFile.h"
#include "rules/RulesSequence.h"

namespace rules {

namespace {

// Returns a sign instead of a difference, which could overflow or lose bits when a 64-bit value is
// narrowed to int.
int compareLess(int64_t a, int64_t b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    return 0;
}

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // For example U+00E9 becomes C3 A9: the upper bits give 0xC0 | 3 and the lower six give
        // 0x80 | 0x29.
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Latin Extended-A pairs: true when the unit is the upper-case member of its pair.
bool extendedAIsUpper(char16_t u)
{
    // In these two ranges the upper-case letter is the odd one, as in 0x139 and 0x13A. Elsewhere
    // it is the even one, as in 0x100 and 0x101. The answer has meaning just for units that pass
    // extendedAHasPair.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
        return (u & 1) != 0;
    return (u & 1) == 0;
}

// The exceptions inside the block have no neighbour as their case partner. Those with a partner
// elsewhere, such as 0x178 with 0xFF, are handled by the fold functions themselves.
bool extendedAHasPair(char16_t u)
{
    return u >= 0x100 && u <= 0x17E && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x178;
}

std::u16string pathOf(const MediaFile* file)
{
    // A null file gives an empty path, and so empty names and folders in the helpers built on
    // this.
    return file ? toU16(file->path) : std::u16string();
}

} // namespace

int mediaCompareV(const MediaFile* a, const MediaFile* b, const std::vector<int>& criteria)
{
    // Gives 1 for both argument orders, as does an unknown code below. The sort reads that as "not
    // less" either way and keeps the files in their given order.
    if (criteria.empty())
        return 1;
    for (int code : criteria) {
        int r = 0;
        switch (code) {
        case kMediaByDuration:
            r = compareLess(mediaDurationMs(a), mediaDurationMs(b));
            break;
        case kMediaByRecTime:
            r = compareLess(mediaRecTimeMs(a), mediaRecTimeMs(b));
            break;
        case kMediaSkip:
            break;
        case kMediaByStemCI: {
            const std::u16string na = fileInfoFileName(a);
            const std::u16string nb = fileInfoFileName(b);
            // Cuts at the first dot, so "a.b.wav" compares as "a", while pathCompleteBaseName
            // would give "a.b". Without a dot the whole name is used.
            r = qCompareCI(na.substr(0, na.find(u'.')), nb.substr(0, nb.find(u'.')));
            break;
        }
        case kMediaByFileNameCI:
            r = qCompareCI(fileInfoFileName(a), fileInfoFileName(b));
            break;
        case kMediaByFileNameLength:
            r = compareLess(int64_t(fileInfoFileName(a).size()), int64_t(fileInfoFileName(b).size()));
            break;
        case kMediaByPathCI:
            r = qCompareCI(fileInfoAbsoluteFilePath(a), fileInfoAbsoluteFilePath(b));
            break;
        default:
            return 1;
        }
        // The first criterion that tells the files apart decides, and later ones just break ties.
        if (r != 0)
            return r;
    }
    return 0;
}

void mediaSortFiles(std::vector<MediaFile*>& files, const std::vector<int>& criteria)
{
    // Stable, so files that tie on all criteria keep their order from the input.
    std::stable_sort(files.begin(), files.end(),
                     [&](const MediaFile* a, const MediaFile* b) { return mediaCompareV(a, b, criteria) < 0; });
}

std::u16string toU16(const std::string& utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    size_t i = 0;
    auto byte = [&](size_t k) { return uint32_t(uint8_t(utf8[k])); };
    while (i < n) {
        const uint32_t lead = byte(i);
        const size_t left = n - i;
        if (lead < 0x80) {
            out.push_back(char16_t(lead));
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && left >= 2) {
            out.push_back(char16_t(((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F)));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && left >= 3) {
            out.push_back(char16_t(((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)));
            i += 3;
        } else if ((lead & 0xF8) == 0xF0 && left >= 4) {
            const uint32_t v = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6)
                | (byte(i + 3) & 0x3F);
            if (v > 0xFFFF) {
                // Values beyond 16 bits need a surrogate pair. For U+1F600 the rest is 0xF600,
                // whose upper part 0x3D gives D83D and whose lower part 0x200 gives DE00.
                out.push_back(char16_t(0xD800 + ((v - 0x10000) >> 10)));
                out.push_back(char16_t(0xDC00 + ((v - 0x10000) & 0x3FF)));
            } else {
                out.push_back(char16_t(v));
            }
            i += 4;
        } else {
            // A stray continuation byte or a sequence cut off by the end of the text turns into a
            // replacement character. Moving on by one byte lets decoding pick up again at the next
            // valid lead.
            out.push_back(u'\uFFFD');
            i += 1;
        }
    }
    return out;
}

std::string fromU16(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split made in toU16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i below skips the low half.
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else {
            // Unpaired surrogates keep their 3-byte form.
            appendUtf8(out, u);
        }
    }
    return out;
}

char16_t caseFoldLower(char16_t u)
{
    if (u < 0x80)
        return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
    // 0xD7 is the multiplication sign, which sits among the letters but has no case. 0xF7, the
    // division sign, is left out of the upper-case mapping for the same reason.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
        return char16_t(u + 32);
    if (u == 0x178)
        return 0xFF;
    if (u == 0x130)
        return u'i';
    if (extendedAHasPair(u))
        return extendedAIsUpper(u) ? char16_t(u + 1) : u;
    if (u >= 0x391 && u <= 0x3A9 && u != 0x3A2)
        return char16_t(u + 32);
    if (u >= 0x410 && u <= 0x42F)
        return char16_t(u + 32);
    // This Cyrillic block lies 80 away from its lower-case letters, not 32: 0x401 maps to 0x451.
    if (u >= 0x400 && u <= 0x40F)
        return char16_t(u + 80);
    return u;
}

char16_t caseFoldUpper(char16_t u)
{
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u;
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7)
        return char16_t(u - 32);
    if (u == 0xFF)
        return 0x178;
    if (u == 0xB5)
        return 0x39C;
    if (u == 0x131)
        return u'I';
    if (u == 0x17F)
        return u'S';
    if (extendedAHasPair(u))
        return extendedAIsUpper(u) ? u : char16_t(u - 1);
    // Final sigma shares its capital with the ordinary sigma. It must be caught before the range
    // below, which would turn it into the unassigned 0x3A2.
    if (u == 0x3C2)
        return 0x3A3;
    if (u >= 0x3B1 && u <= 0x3C9)
        return char16_t(u - 32);
    if (u >= 0x430 && u <= 0x44F)
        return char16_t(u - 32);
    if (u >= 0x450 && u <= 0x45F)
        return char16_t(u - 80);
    return u;
}

int qCompareCI(const std::u16string& a, const std::u16string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int fa = caseFoldLower(a[i]);
        const int fb = caseFoldLower(b[i]);
        // Callers should rely on the sign alone, as the size is just the distance between two
        // folded units. "Ab" against "aC" gives -1 from 'b' and 'c'.
        if (fa != fb)
            return fa - fb;
    }
    if (a.size() == b.size())
        return 0;
    // When one text is the beginning of the other, the shorter one comes first.
    return a.size() < b.size() ? -1 : 1;
}

std::u16string qToUpper(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& u : out)
        u = caseFoldUpper(u);
    return out;
}

std::u16string pathFileName(const std::u16string& path)
{
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string pathCompleteBaseName(const std::u16string& path)
{
    const std::u16string name = pathFileName(path);
    // The last dot counts: "b.tar.gz" has the base "b.tar" and the suffix "gz". A name such as
    // ".profile" has an empty base and the suffix "profile".
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::u16string pathSuffix(const std::u16string& path)
{
    const std::u16string name = pathFileName(path);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

std::u16string pathFolder(const std::u16string& path)
{
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return std::u16string();
    // Keeps the root for a path like "/x", where cutting before the slash would leave nothing.
    if (slash == 0)
        return u"/";
    return path.substr(0, slash);
}

std::u16string fileInfoAbsoluteFilePath(const MediaFile* file)
{
    // Hands back the stored path as it is, without resolving a relative one.
    return pathOf(file);
}

std::u16string fileInfoFileName(const MediaFile* file)
{
    return pathFileName(pathOf(file));
}

std::u16string fileInfoCompleteBaseName(const MediaFile* file)
{
    return pathCompleteBaseName(pathOf(file));
}

std::u16string fileInfoSuffix(const MediaFile* file)
{
    return pathSuffix(pathOf(file));
}

std::u16string fileInfoAbsolutePath(const MediaFile* file)
{
    return pathFolder(pathOf(file));
}

std::string mediaInfoTraceLine(const MediaFile* file, int number)
{
    std::string line = "MEDIAINFO \"";
    line += fromU16(fileInfoFileName(file));
    line += "'" + std::to_string(number);
    line += "\" recTime = \"";
    line += formatReDivorizaDateTime(mediaRecTimeMs(file));
    line += "\" fps = ";
    char buf[32];
    // The file must not be null here, unlike in the name helpers. %g drops trailing zeros, so 25.0
    // prints as 25, and a file without video prints 0.
    std::snprintf(buf, sizeof(buf), "%g", file->hasVideo ? file->video.fps : 0.0);
    line += buf;
    line += " duration = " + std::to_string(mediaDurationMs(file));
    line += " tcStart = " + std::to_string(mediaTcStartMs(file));
    line += " codec = ";
    if (!file->hasAudio)
        line += "no audio";
    else
        line += file->audio.codec.empty() ? std::string("unknown") : file->audio.codec;
    return line;
}

} // namespace rules
