// Hints the hot decode loops rely on: a reader kept in locals stays in
// registers only when every helper that touches it is inlined, and a select
// on data that follows no pattern (a strip's flips, a slot's kind) is
// cheaper as a conditional move than as a branch the predictor keeps missing.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define ORVALO_QRV_ALWAYS_INLINE __forceinline
#define ORVALO_QRV_UNPREDICTABLE(condition) (condition)
#elif defined(__clang__)
#define ORVALO_QRV_ALWAYS_INLINE [[gnu::always_inline]] inline
#define ORVALO_QRV_UNPREDICTABLE(condition) __builtin_unpredictable(condition)
#else
#define ORVALO_QRV_ALWAYS_INLINE [[gnu::always_inline]] inline
#define ORVALO_QRV_UNPREDICTABLE(condition) __builtin_expect_with_probability(!!(condition), 1, 0.5)
#endif
