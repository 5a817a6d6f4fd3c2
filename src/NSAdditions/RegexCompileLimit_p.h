#pragma once

#include <QByteArray>

// True when the pattern is plainly cheap for the C library's compiler: at
// most 1024 bytes; no repetition of a part that can match the empty string
// ("a**", "()*", "(a|)+"); at most 12 repetitions ("*", "+", "?", bounds) and
// anchors ("^", "$", "\b", "\<", ...) together; and at most 1024 nodes by an
// estimate in which "+" doubles the part it repeats and a bound {m,n}
// multiplies it by n. Every other pattern is compiled on trial first.
bool regexIsPlainlyCheap(const QByteArray &pattern);

// 0 when compiling the POSIX pattern with these regcomp flags stays within
// the limits: a trial compile in a child process may use at most 64 MiB more
// memory and half a second of processor time. Otherwise the error to fail
// with: REG_ESIZE when it went past a limit, else the compiler's own error
// (REG_ESPACE when no child could be made). A plainly cheap pattern is not
// tried; any other is tried once per process, its answer remembered.
int regexCompileStatusWithinLimits(const QByteArray &pattern, int flags);
