#pragma once

// Propagation of std::expected errors, so that a chain of fallible steps reads as a list of steps:
//
//   std::expected<Args, std::string> read(CommandArguments& a) {
//     ASSIGN_OR_RETURN(auto token, a.get<std::string>("sessionToken"));
//     ASSIGN_OR_RETURN(auto input, a.get<SaveUserInput>("input"));
//     RETURN_IF_ERROR(check(input));
//     return Args{std::move(token), std::move(input)};
//   }
//
// ASSIGN_OR_RETURN(lhs, rexpr) evaluates `rexpr` (a std::expected) once; on an error it returns
// std::unexpected(error) from the enclosing function, otherwise it moves the value into `lhs`, which may be a
// declaration ("auto x", "std::string x") or an existing lvalue. RETURN_IF_ERROR(rexpr) does the same for a step
// whose value is not needed. Both take an optional third/second argument `on_error`, a callable given the error
// (moved) whose result is returned instead, for steps whose error must be turned into the function's own:
//
//   ASSIGN_OR_RETURN(auto row, load(id), [](DbError e) { return std::unexpected(AuthError(e.text)); });
//
// Both expand to plain statements (no statement expressions); a `rexpr` holding a top-level comma (as in a
// template argument list) must be put in parentheses.

#include <expected>
#include <utility>

#define KESTRANE_EXPECTED_CONCAT_INNER(a, b) a##b
#define KESTRANE_EXPECTED_CONCAT(a, b) KESTRANE_EXPECTED_CONCAT_INNER(a, b)
#define KESTRANE_EXPECTED_TEMP KESTRANE_EXPECTED_CONCAT(kestrane_expected_, __COUNTER__)
#define KESTRANE_EXPECTED_PICK(_1, _2, _3, name, ...) name

// `temp` is the name of the variable being declared and `lhs` a declaration or an assignable expression: neither
// can be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KESTRANE_ASSIGN_OR_RETURN_2(temp, lhs, rexpr)                     \
  auto temp = (rexpr);                                                    \
  if (!temp.has_value()) return std::unexpected(std::move(temp).error()); \
  lhs = std::move(temp).value()
#define KESTRANE_ASSIGN_OR_RETURN_3(temp, lhs, rexpr, on_error)      \
  auto temp = (rexpr);                                               \
  if (!temp.has_value()) return (on_error)(std::move(temp).error()); \
  lhs = std::move(temp).value()

#define KESTRANE_ASSIGN_OR_RETURN_IMPL_2(lhs, rexpr) KESTRANE_ASSIGN_OR_RETURN_2(KESTRANE_EXPECTED_TEMP, lhs, rexpr)
#define KESTRANE_ASSIGN_OR_RETURN_IMPL_3(lhs, rexpr, on_error) \
  KESTRANE_ASSIGN_OR_RETURN_3(KESTRANE_EXPECTED_TEMP, lhs, rexpr, on_error)

#define ASSIGN_OR_RETURN(...)                                                                                     \
  KESTRANE_EXPECTED_PICK(__VA_ARGS__, KESTRANE_ASSIGN_OR_RETURN_IMPL_3, KESTRANE_ASSIGN_OR_RETURN_IMPL_2, unused) \
  (__VA_ARGS__)

#define KESTRANE_RETURN_IF_ERROR_1(temp, rexpr) \
  if (auto temp = (rexpr); !temp.has_value()) return std::unexpected(std::move(temp).error())
#define KESTRANE_RETURN_IF_ERROR_2(temp, rexpr, on_error) \
  if (auto temp = (rexpr); !temp.has_value()) return (on_error)(std::move(temp).error())

// NOLINTEND(bugprone-macro-parentheses)

#define KESTRANE_RETURN_IF_ERROR_IMPL_1(rexpr) KESTRANE_RETURN_IF_ERROR_1(KESTRANE_EXPECTED_TEMP, rexpr)
#define KESTRANE_RETURN_IF_ERROR_IMPL_2(rexpr, on_error) \
  KESTRANE_RETURN_IF_ERROR_2(KESTRANE_EXPECTED_TEMP, rexpr, on_error)

#define RETURN_IF_ERROR(...)                                                                                    \
  KESTRANE_EXPECTED_PICK(__VA_ARGS__, unused, KESTRANE_RETURN_IF_ERROR_IMPL_2, KESTRANE_RETURN_IF_ERROR_IMPL_1, \
                         unused)                                                                                \
  (__VA_ARGS__)
