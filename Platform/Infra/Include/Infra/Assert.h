#ifndef MIROX_INFRA_ASSERT_H
#define MIROX_INFRA_ASSERT_H

namespace Mirox {
namespace Infra {
namespace Detail {

/// Reports a broken invariant: logs "assertion failed: EXPR (FILE:LINE)" at
/// error level and counts it. It does not abort: the caller goes on with
/// whatever recovery it has.
void reportAssertion(const char* expression, const char* file, int line);

/// Test hook: the number of assertion reports so far in this process.
unsigned long assertionCountForTesting();

} // namespace Detail
} // namespace Infra
} // namespace Mirox

/// Checks an invariant; a false condition is reported, never fatal.
#define MIROX_ASSERT(condition) \
	((condition) ? (void)0 : ::Mirox::Infra::Detail::reportAssertion(#condition, __FILE__, __LINE__))

/// Reports with a text of the caller's choice in place of the expression.
#define MIROX_ASSERT_TEXT(condition, text) \
	((condition) ? (void)0 : ::Mirox::Infra::Detail::reportAssertion(text, __FILE__, __LINE__))

#endif
