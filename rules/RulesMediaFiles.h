#pragma once

#include <string>
#include <vector>

class MediaFile;

namespace rules {

// Criterion codes of mediaCompareV. Any other code stops the comparison with 1.
constexpr int kMediaByDuration = 2;
constexpr int kMediaByRecTime = 3;
constexpr int kMediaSkip = 4;
constexpr int kMediaByStemCI = 5;
constexpr int kMediaByFileNameCI = 7;
constexpr int kMediaByFileNameLength = 8;
constexpr int kMediaByPathCI = 9;

// Negative when a goes first, positive when b goes first, 0 when every criterion finds them
// equal. An empty list gives 1.
int mediaCompareV(const MediaFile* a, const MediaFile* b, const std::vector<int>& criteria);
// Stable sort: a before b exactly when mediaCompareV(a, b) < 0.
void mediaSortFiles(std::vector<MediaFile*>& files, const std::vector<int>& criteria);

std::u16string toU16(const std::string& utf8);
std::string fromU16(const std::u16string& text);

// Case mapping of single UTF-16 units, the same on every platform and in every locale:
// ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic letters.
char16_t caseFoldLower(char16_t unit);
char16_t caseFoldUpper(char16_t unit);

// Unit-by-unit comparison ignoring case: the difference of the first differing folded units,
// else -1 / 0 / 1 by length.
int qCompareCI(const std::u16string& a, const std::u16string& b);
std::u16string qToUpper(const std::u16string& text);

// Pieces of a media file's path; only '/' separates folders.
std::u16string fileInfoAbsoluteFilePath(const MediaFile* file);
std::u16string fileInfoFileName(const MediaFile* file);
std::u16string fileInfoCompleteBaseName(const MediaFile* file);
std::u16string fileInfoSuffix(const MediaFile* file);
std::u16string fileInfoAbsolutePath(const MediaFile* file);

// The same pieces of a path text, for callers that hold no media file.
std::u16string pathFileName(const std::u16string& path);
std::u16string pathCompleteBaseName(const std::u16string& path);
std::u16string pathSuffix(const std::u16string& path);
std::u16string pathFolder(const std::u16string& path);

// One-line description of a media file for the synchro log.
std::string mediaInfoTraceLine(const MediaFile* file, int number);

} // namespace rules
