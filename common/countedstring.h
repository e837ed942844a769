// A length byte and up to N characters: the string form of every file record
// and of all text handling in the door. Joining beyond N cuts at N.
// Characters are code page 437 bytes held in plain chars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct CountedString {
    static_assert(N >= 1 && N <= 255, "a counted string holds at most 255 characters");

    std::uint8_t length = 0;
    char chars[N] = {};

    constexpr CountedString() = default;
    CountedString(std::string_view text) { Assign(text); }
    CountedString(const char* text) { Assign(text); }
    template <std::size_t M>
    CountedString(const CountedString<M>& other) {
        Assign(other.View());
    }

    void Assign(std::string_view text) {
        length = static_cast<std::uint8_t>(text.size() < N ? text.size() : N);
        if (length) std::memcpy(chars, text.data(), length);  // an empty view may hold no pointer
    }
    static constexpr std::size_t Capacity() { return N; }
    std::size_t Length() const { return length; }
    bool Empty() const { return length == 0; }
    std::string_view View() const { return {chars, length}; }
    std::string Str() const { return std::string(View()); }
    char operator[](std::size_t i) const { return chars[i]; }
    unsigned char Byte(std::size_t i) const { return static_cast<unsigned char>(chars[i]); }

    CountedString& operator+=(std::string_view text) {
        std::size_t room = N - length;
        std::size_t n = text.size() < room ? text.size() : room;
        if (n) std::memcpy(chars + length, text.data(), n);
        length = static_cast<std::uint8_t>(length + n);
        return *this;
    }
    CountedString& operator+=(char c) { return *this += std::string_view(&c, 1); }
    template <std::size_t M>
    CountedString& operator+=(const CountedString<M>& other) {
        return *this += other.View();
    }

    friend CountedString operator+(CountedString a, std::string_view b) { return a += b; }
    friend CountedString operator+(CountedString a, char b) { return a += b; }
    template <std::size_t M>
    friend CountedString operator+(CountedString a, const CountedString<M>& b) {
        return a += b.View();
    }

    friend bool operator==(const CountedString& a, std::string_view b) { return a.View() == b; }
    template <std::size_t M>
    friend bool operator==(const CountedString& a, const CountedString<M>& b) {
        return a.View() == b.View();
    }
};

using String255 = CountedString<255>;

// Upper case as the door knows it: the letters a to z only; every other
// byte (code page 437's accented letters too) stays as it is.
inline char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
