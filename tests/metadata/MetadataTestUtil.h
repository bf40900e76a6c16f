/*
 * Builds media files byte by byte in memory and writes them to a temporary folder, so a reader can
 * be tested on input whose every field is known. The put functions append to a byte vector, box
 * and chunk wrap a payload in its header, and cat or riff join the pieces. ISO boxes need the
 * big-endian writers and RIFF chunks the little-endian one. ScratchDir then stores the bytes on
 * disk and deletes them when it goes out of scope.
 */
#pragma once
// Byte builders and a scratch folder for the metadata reader tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace mdtest {

using Bytes = std::vector<uint8_t>;

inline void putBe32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

inline void putBe64(Bytes& b, uint64_t v)
{
    putBe32(b, uint32_t(v >> 32));
    putBe32(b, uint32_t(v));
}

inline void putLe32(Bytes& b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        b.push_back(uint8_t(v >> s));
}

inline void putText(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

// An ISO box: 32-bit size, type, payload.
inline Bytes box(const char* type, const Bytes& payload)
{
    Bytes b;
    // The size covers the 8 header bytes too, so an empty box has size 8.
    putBe32(b, uint32_t(8 + payload.size()));
    putText(b, std::string(type, 4));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Payload of a movie header; times in seconds since 1904.
inline Bytes mvhdPayload(int version, uint64_t creation, uint64_t modification, uint32_t timescale,
                         uint64_t duration)
{
    Bytes b;
    b.push_back(uint8_t(version));
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    // Version 1 takes 28 bytes for these fields and other versions 16, where times and duration
    // are cut to their low 32 bits.
    if (version == 1) {
        putBe64(b, creation);
        putBe64(b, modification);
        putBe32(b, timescale);
        putBe64(b, duration);
    } else {
        putBe32(b, uint32_t(creation));
        putBe32(b, uint32_t(modification));
        putBe32(b, timescale);
        putBe32(b, uint32_t(duration));
    }
    b.resize(b.size() + 80, 0); // rate, volume, matrix, next track id
    return b;
}

inline Bytes ftyp()
{
    Bytes p;
    putText(p, "isom");
    putBe32(p, 0x200);
    putText(p, "isomiso2mp41");
    return box("ftyp", p);
}

// A RIFF chunk with its pad byte.
inline Bytes chunk(const char* id, const Bytes& data)
{
    Bytes b;
    putText(b, std::string(id, 4));
    // The size field leaves out header and pad byte: 3 data bytes give size 3 but 12 bytes in all.
    putLe32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
    return b;
}

// The bounds checks let size cut the texts short: with 325, five characters of the date remain and
// no time.
inline Bytes bextData(const std::string& date, const std::string& time, size_t size = 602)
{
    Bytes b(size, 0);
    for (size_t i = 0; i < date.size() && 320 + i < size && i < 10; ++i)
        b[320 + i] = uint8_t(date[i]);
    for (size_t i = 0; i < time.size() && 330 + i < size && i < 8; ++i)
        b[330 + i] = uint8_t(time[i]);
    return b;
}

inline Bytes fmtData()
{
    // PCM, mono, 48000 Hz, 96000 bytes/s, block 2, 16 bits.
    return Bytes{1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0};
}

inline Bytes textBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// "RIFF" size "WAVE" followed by the chunks.
inline Bytes riff(const Bytes& chunks, const char* magic = "RIFF")
{
    Bytes b;
    putText(b, magic);
    // Counts "WAVE" and the chunks, but not the 8 bytes before them.
    putLe32(b, uint32_t(4 + chunks.size()));
    putText(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvelo-metadata-XXXXXX").string();
        // mkdtemp replaces the X characters in place. On failure m_path stays empty, and the
        // destructor then deletes nothing.
        if (mkdtemp(tmpl.data()) != nullptr)
            m_path = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }

    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const std::string p = file(name);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f != nullptr) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }

private:
    std::string m_path;
};

} // namespace mdtest
