#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorelui
{

// The content key of a piece of cached drawing: a 64-bit FNV-1a hash over the inputs that
// decide what the drawing looks like, fed in a fixed order. Multi-byte values go in as their
// little-endian bytes, floats and doubles as their bit patterns (so 0.0 and -0.0 differ and
// keys compare exactly), bools as one byte. Keys live only in memory; none is ever stored.
class ContentKey
{
public:
    static constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ull;
    static constexpr std::uint64_t prime = 0x100000001b3ull;
    // Mixes a band's fold index into a key before that band's values are hashed.
    static constexpr std::uint64_t foldMultiplier = 0x9ffaac085635bc91ull;

    constexpr ContentKey() noexcept = default;

    // Continues from an earlier key instead of the offset basis.
    constexpr explicit ContentKey (std::uint64_t startValue) noexcept : value (startValue) {}

    constexpr std::uint64_t get() const noexcept { return value; }

    ContentKey& addBytes (const void* data, std::size_t size) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (std::size_t i = 0; i < size; ++i)
            addByte (bytes[i]);
        return *this;
    }

    constexpr ContentKey& addByte (std::uint8_t byte) noexcept
    {
        value = (value ^ byte) * prime;
        return *this;
    }

    // Integers, floats, doubles and bools by value; enums by their underlying value.
    template <typename Value>
    ContentKey& add (Value v) noexcept
    {
        if constexpr (std::is_same_v<Value, bool>)
        {
            return addByte (v ? 1 : 0);
        }
        else if constexpr (std::is_enum_v<Value>)
        {
            return add (static_cast<std::underlying_type_t<Value>> (v));
        }
        else if constexpr (std::is_floating_point_v<Value>)
        {
            static_assert (sizeof (Value) == 4 || sizeof (Value) == 8, "float or double only");
            using Bits = std::conditional_t<sizeof (Value) == 4, std::uint32_t, std::uint64_t>;
            Bits bits;
            std::memcpy (&bits, &v, sizeof (bits));
            return addLittleEndian (bits);
        }
        else
        {
            static_assert (std::is_integral_v<Value>, "hash integers, floats, doubles, bools or enums");
            return addLittleEndian (static_cast<std::make_unsigned_t<Value>> (v));
        }
    }

    // Folds a band (or any other indexed item) in before its values: key = (key ^ i) * foldMultiplier.
    constexpr ContentKey& fold (std::uint64_t index) noexcept
    {
        value = (value ^ index) * foldMultiplier;
        return *this;
    }

    // Hashes the bytes of a text, without a terminator.
    ContentKey& addText (const char* text) noexcept
    {
        return addBytes (text, std::strlen (text));
    }

private:
    template <typename Unsigned>
    constexpr ContentKey& addLittleEndian (Unsigned bits) noexcept
    {
        for (std::size_t i = 0; i < sizeof (Unsigned); ++i)
            addByte (static_cast<std::uint8_t> (bits >> (8 * i)));
        return *this;
    }

    std::uint64_t value = offsetBasis;
};

} // namespace vorelui
