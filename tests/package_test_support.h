// Firmware packages for tests, built here from first principles: a CRC from its polynomial, the
// header and entry layout written byte by byte, offsets summed by hand.
#pragma once

#include <dirent.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// The package checksum: CRC-32 register started at all ones, reflected polynomial
// 0xEDB88320, no final inversion. The table is made here from the polynomial, a bit at a time.
inline uint32_t bitwise_package_crc(const bytes& data)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t crc = byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            t[byte] = crc;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return crc;
}

inline void put_le32(bytes& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t get_le32(const bytes& in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// The entry magics in order, written out rather than computed.
constexpr uint32_t expected_entry_magics[8] = {
    0xFFFFFFFFu, 0x7FFFFFFFu, 0x65FFFFFFu, 0x543FFFFFu, 0x4321FFFFu, 0x32100FFFu, 0x210000FFu, 0x1000000Fu};

struct package_texts {
    std::string magic = std::string("QRN\0", 4);
    std::string user = "1.00";
    std::string proj = "K5PROJECT";
    std::string date = "20261209";
};

// A well-formed package of `images`; `count` overrides num_image when given.
inline bytes build_package(const std::vector<bytes>& images, const package_texts& texts = {}, int count = -1)
{
    const size_t table_end = 64 + 24 * images.size();
    bytes out(table_end, 0);
    memcpy(out.data(), texts.magic.data(), std::min<size_t>(4, texts.magic.size()));
    memcpy(out.data() + 4, texts.user.data(), std::min<size_t>(8, texts.user.size()));
    memcpy(out.data() + 12, texts.proj.data(), std::min<size_t>(16, texts.proj.size()));
    memcpy(out.data() + 28, texts.date.data(), std::min<size_t>(16, texts.date.size()));
    put_le32(out, 44, count >= 0 ? uint32_t(count) : uint32_t(images.size()));
    size_t offset = table_end;
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t entry = 64 + 24 * i;
        put_le32(out, entry, uint32_t(images[i].size()));
        put_le32(out, entry + 4, bitwise_package_crc(images[i]));
        put_le32(out, entry + 8, uint32_t(offset));
        put_le32(out, entry + 12, expected_entry_magics[i % 8]);
        offset += images[i].size();
    }
    for (const bytes& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

// `size` bytes that differ from image to image.
inline bytes patterned_image(size_t size, unsigned seed)
{
    bytes image(size);
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        image[i] = static_cast<unsigned char>(x >> 24);
    }
    return image;
}

inline void write_bytes(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A whole file in one read (a byte at a time, device files of many mebibytes cost seconds under
// qemu); empty when it cannot be read.
inline bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? std::streamsize(in.tellg()) : 0;
    bytes data(size > 0 ? size_t(size) : 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size())))
        return {};
    return data;
}

inline void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const std::string& path)
{
    const bytes data = read_bytes(path);
    return std::string(data.begin(), data.end());
}

using device_contents = std::map<std::string, bytes>;  // device file name -> bytes

// The partitions and boot partitions of a camera's storage in its device folder (the card is
// not storage).
inline std::vector<std::string> storage_devices(const std::string& device_folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(device_folder.c_str());
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name.rfind("mmcblk0", 0) == 0 || name.rfind("mtd", 0) == 0)
            names.push_back(name);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

inline device_contents storage_in(const std::string& device_folder)
{
    device_contents devices;
    for (const std::string& name : storage_devices(device_folder))
        devices[name] = read_bytes(device_folder + "/" + name);
    return devices;
}

// Whether the file holds exactly these bytes. It is compared as it is read, a mebibyte at a
// time: a second copy of a camera's storage would cost its size in fresh memory.
inline bool file_holds(const std::string& path, const bytes& expected)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    size_t offset = 0;
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const size_t got = size_t(in.gcount());
        if (offset + got > expected.size() || (got != 0 && memcmp(chunk.data(), expected.data() + offset, got) != 0))
            return false;
        offset += got;
    }
    return in.eof() && offset == expected.size();
}

// Whether the device folder holds exactly these devices, byte for byte.
inline bool storage_is(const std::string& device_folder, const device_contents& expected)
{
    const std::vector<std::string> names = storage_devices(device_folder);
    if (names.size() != expected.size())
        return false;
    for (const std::string& name : names) {
        const auto wanted = expected.find(name);
        if (wanted == expected.end() || !file_holds(device_folder + "/" + name, wanted->second))
            return false;
    }
    return true;
}
