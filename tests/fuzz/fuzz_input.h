// Splits a fuzzer's bytes into the pieces a target needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ox::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    std::uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    // A piece whose length comes first (two bytes, cut to max).
    std::vector<std::uint8_t> Piece(std::size_t max) {
        std::size_t len = std::min<std::size_t>(Word(), max);
        return Take(len);
    }
    std::vector<std::uint8_t> Take(std::size_t len) {
        len = std::min(len, n_);
        std::vector<std::uint8_t> v(p_, p_ + len);
        p_ += len;
        n_ -= len;
        return v;
    }
    // Exactly n bytes: what is left, padded with zeros.
    template <std::size_t N>
    void Fill(std::uint8_t (&out)[N]) {
        std::memset(out, 0, N);
        auto v = Take(N);
        std::memcpy(out, v.data(), v.size());
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace ox::fuzz
