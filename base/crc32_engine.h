// The reflected CRC-32 of IEEE 802.3 and zlib (polynomial 0xEDB88320), as a register update
// without the initial value and final inversion, which each user of it chooses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32_engine {

constexpr uint32_t reflected_polynomial = 0xEDB88320u;

constexpr uint32_t crc_of_byte(uint32_t byte)
{
    uint32_t c = byte;
    for (int bit = 0; bit < 8; ++bit)
        c = (c & 1u) ? (c >> 1) ^ reflected_polynomial : c >> 1;
    return c;
}

// Slicing by eight: table k maps a byte to the CRC contribution of that byte followed by k
// zero bytes, so eight bytes advance the CRC with eight lookups, each byte looked up once.
constexpr unsigned slice_count = 8;
using slice_tables = std::array<std::array<uint32_t, 256>, slice_count>;

constexpr slice_tables make_slice_tables()
{
    slice_tables t{};
    for (uint32_t n = 0; n < 256; ++n)
        t[0][n] = crc_of_byte(n);
    for (unsigned k = 1; k < slice_count; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

alignas(64) inline constexpr slice_tables slices = make_slice_tables();

static_assert(slices[0][0] == 0 && slices[0][1] == 0x77073096u && slices[0][255] == 0x2D02EF8Du);

inline uint32_t load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Advances the register over eight bytes.
inline uint32_t advance8(uint32_t c, const unsigned char* p)
{
    const uint32_t a = load_le32(p) ^ c;
    const uint32_t b = load_le32(p + 4);
    return slices[7][a & 0xFF] ^ slices[6][(a >> 8) & 0xFF] ^ slices[5][(a >> 16) & 0xFF] ^ slices[4][a >> 24] ^
        slices[3][b & 0xFF] ^ slices[2][(b >> 8) & 0xFF] ^ slices[1][(b >> 16) & 0xFF] ^ slices[0][b >> 24];
}

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order (bit 31 is
// x^0).
inline uint32_t multiply_modulo(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1u) ? (b >> 1) ^ reflected_polynomial : b >> 1;
    }
    return product;
}

// x^(8 * length) modulo the polynomial: what a register is multiplied by when `length` bytes
// pass through it.
inline uint32_t shift_by_bytes(size_t length)
{
    uint32_t x_power = 1u << 30;  // x^1, squared below into x^2, x^4, ...
    for (int k = 0; k < 3; ++k)
        x_power = multiply_modulo(x_power, x_power);
    uint32_t result = 1u << 31;  // x^0
    for (; length != 0; length >>= 1) {
        if (length & 1u)
            result = multiply_modulo(result, x_power);
        x_power = multiply_modulo(x_power, x_power);
    }
    return result;
}

// Long runs are split into five lanes whose registers advance in one loop, so the CPU
// overlaps their table lookups instead of waiting on one register's chain; the lanes'
// registers are then joined: register(A B) = register(A) * x^(8 |B|) + register(B).
constexpr unsigned lane_count = 5;
constexpr size_t lane_threshold = 4096;

inline uint32_t advance_in_lanes(uint32_t c, const unsigned char*& p, size_t& length)
{
    const size_t lane = length / lane_count / 8 * 8;
    uint32_t r[lane_count] = {c};
    for (size_t at = 0; at < lane; at += 8)
        for (unsigned k = 0; k < lane_count; ++k)
            r[k] = advance8(r[k], p + k * lane + at);
    // Readers hand over pieces of one size again and again: for the last lane length a table
    // is kept that multiplies by its factor with four lookups (the product is linear in the
    // register, byte by byte).
    thread_local size_t known_lane = 0;
    thread_local std::array<std::array<uint32_t, 256>, 4> by_shift;
    if (lane != known_lane) {
        const uint32_t shift = shift_by_bytes(lane);
        for (unsigned byte = 0; byte < 4; ++byte)
            for (uint32_t v = 0; v < 256; ++v)
                by_shift[byte][v] = multiply_modulo(v << (8 * byte), shift);
        known_lane = lane;
    }
    c = r[0];
    for (unsigned k = 1; k < lane_count; ++k)
        c = by_shift[0][c & 0xFF] ^ by_shift[1][(c >> 8) & 0xFF] ^ by_shift[2][(c >> 16) & 0xFF] ^
            by_shift[3][c >> 24] ^ r[k];
    p += lane_count * lane;
    length -= lane_count * lane;
    return c;
}

// The register after `length` bytes have passed through it.
inline uint32_t advance(uint32_t c, const unsigned char* p, size_t length)
{
    if (length >= lane_threshold)
        c = advance_in_lanes(c, p, length);
    for (; length >= slice_count; length -= slice_count, p += slice_count)
        c = advance8(c, p);
    for (; length > 0; --length, ++p)
        c = slices[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    return c;
}

}  // namespace crc32_engine

// The 256 entries of the byte table, for programs that export their own copy of it.
#define CRC32_ENGINE_ROW4(n)                                                                                           \
    crc32_engine::crc_of_byte(n), crc32_engine::crc_of_byte(n + 1), crc32_engine::crc_of_byte(n + 2),                  \
        crc32_engine::crc_of_byte(n + 3)
#define CRC32_ENGINE_ROW16(n)                                                                                          \
    CRC32_ENGINE_ROW4(n), CRC32_ENGINE_ROW4(n + 4), CRC32_ENGINE_ROW4(n + 8), CRC32_ENGINE_ROW4(n + 12)
#define CRC32_ENGINE_ROW64(n)                                                                                          \
    CRC32_ENGINE_ROW16(n), CRC32_ENGINE_ROW16(n + 16), CRC32_ENGINE_ROW16(n + 32), CRC32_ENGINE_ROW16(n + 48)
#define CRC32_BYTE_TABLE_INITIALIZER                                                                                   \
    {                                                                                                                  \
        CRC32_ENGINE_ROW64(0u), CRC32_ENGINE_ROW64(64u), CRC32_ENGINE_ROW64(128u), CRC32_ENGINE_ROW64(192u)            \
    }
