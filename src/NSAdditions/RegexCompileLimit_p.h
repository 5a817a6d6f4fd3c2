#pragma once

#include <QByteArray>

// True when compiling the POSIX extended expression could cost the C
// library's compiler far more time or memory than its size suggests: more
// than 1024 bytes, more than 1024 nodes by an estimate in which "+" doubles
// the part it repeats and a bound {m,n} multiplies it by n, or more than 12
// repetitions ("*", "+", "?", bounds) and anchors ("^", "$", "\b", "\<", ...)
// together.
bool exceedsRegexCompileLimit(const QByteArray &pattern);
