#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cli/run_options.hpp"

namespace quillmoth {

// Fills a default RunOptions from the words of the argument vector, left to
// right; words and options match whole and case-sensitively. Returns nullopt
// once a help or version word has been answered: the program then ends with
// status 0 and the words after it are never read. Throws
// std::invalid_argument on the first bad word.
std::optional<RunOptions> parse_command_line(int argc, const char* const* argv);

// The word after `index`, which becomes the current word; it is taken
// unchanged even when it begins with '-'. Throws "missing value for OPTION"
// when there is none.
std::string next_option_value(int& index, int argc, const char* const* argv, std::string_view option);

// An option's unsigned number (digits only, at most `max_value`); anything
// else throws std::invalid_argument "invalid integer for OPTION: TEXT".
std::uint64_t parse_unsigned_option(const std::string& text, std::string_view option,
                                    std::uint64_t max_value = std::numeric_limits<std::uint64_t>::max());

// A --distributed-rank RANK=TIMELINE.db value: the rank before the first '='
// (decimal digits, 0 to 2147483647), the path after it.
DistributedRankInput parse_distributed_rank(const std::string& text);

// The first word of the argument vector, or "quillmoth" when there is none.
std::string program_word(int argc, const char* const* argv);

// The short usage, on standard error.
void print_usage(std::string_view program);

// The advanced usage (every option), on standard error.
void print_advanced_usage(std::string_view program);

}  // namespace quillmoth
