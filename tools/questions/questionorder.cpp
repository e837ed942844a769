#include "tools/questions/questionorder.h"

#include <map>

std::uint64_t SplitMix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

namespace {

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    return hash;
}

struct Category {
    const std::string* name;
    std::vector<std::size_t> questions;
    std::size_t dealt = 0;
    double phase;  // 0 to 1: where in its stride the category's first turn falls

    std::size_t Left() const { return questions.size() - dealt; }
    // Where the next question would stand if the category's turns were
    // spread evenly over the file, as a share of it.
    double Due() const { return (static_cast<double>(dealt) + phase) / static_cast<double>(questions.size()); }
};

// The fewest neighbours of the same category that the `left` questions still
// to deal must have, when the category just dealt holds `same` of them and
// the largest other one `others`: the largest category needs another
// question between each two of its own, and before its first as well when
// it is the one just dealt.
std::size_t FewestNeighbours(std::size_t left, std::size_t same, std::size_t others) {
    if (others >= same) return 2 * others > left + 1 ? 2 * others - left - 1 : 0;
    return 2 * same > left ? 2 * same - left : 0;
}

bool ComesFirst(const Category& a, const Category& b) {
    double due = a.Due(), other = b.Due();
    return due != other ? due < other : *a.name < *b.name;
}

}  // namespace

std::vector<std::size_t> MixedOrder(const std::vector<std::string>& categories, std::uint64_t seed) {
    std::map<std::string, Category> byName;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        auto [it, fresh] = byName.try_emplace(categories[i]);
        if (fresh) {
            it->second.name = &it->first;
            it->second.phase = static_cast<double>(SplitMix64(seed ^ Fnv1a(it->first)) >> 11) * 0x1p-53;
        }
        it->second.questions.push_back(i);
    }

    std::vector<std::size_t> order;
    Category* previous = nullptr;
    for (std::size_t left = categories.size(); left > 0; --left) {
        // The two largest numbers of questions still to deal, for the cost of each choice.
        const Category* largest = nullptr;
        std::size_t most = 0, runnerUp = 0;
        for (const auto& [name, category] : byName) {
            if (category.Left() > most) {
                runnerUp = most, most = category.Left(), largest = &category;
            } else if (category.Left() > runnerUp) {
                runnerUp = category.Left();
            }
        }
        // Of the choices that leave the fewest neighbours of one category
        // possible, the one whose turn is due first.
        Category* pick = nullptr;
        std::size_t pickCost = 0;
        for (auto& [name, category] : byName) {
            if (category.Left() == 0) continue;
            std::size_t others = &category == largest ? runnerUp : most;
            std::size_t cost = (&category == previous) + FewestNeighbours(left - 1, category.Left() - 1, others);
            if (!pick || cost < pickCost || (cost == pickCost && ComesFirst(category, *pick)))
                pick = &category, pickCost = cost;
        }
        order.push_back(pick->questions[pick->dealt++]);
        previous = pick;
    }
    return order;
}
