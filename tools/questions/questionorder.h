// The order in which a build writes its questions.
//
// The door plays the records in file order from a random start, so the
// file itself decides how a game mixes its topics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Given each question's category in source order, the source positions in
// the order to write them. Each category's questions keep their order and
// are spread evenly over the whole file, as if dealt round-robin in
// proportion to their numbers; no two neighbours share a category unless the
// counts leave no other way (one category holds more than half the questions
// and one), and then as few as can be. The seed only moves where each category's turns
// fall; the result depends on nothing else, so the same sources and seed
// always give the same order.
std::vector<std::size_t> MixedOrder(const std::vector<std::string>& categories, std::uint64_t seed);

// A well-stirred number from any other (SplitMix64), for the seeded choices
// of the tool: the same everywhere, unlike the standard library's shuffles.
std::uint64_t SplitMix64(std::uint64_t x);
