#pragma once

#include <QByteArray>

// True when compiling the POSIX extended expression could cost the C
// library's compiler far more time or memory than its size suggests: more
// than 1024 bytes; a repetition of a part that can match the empty string
// ("a**", "()*", "(a|)+"); more than 12 repetitions ("*", "+", "?", bounds)
// and anchors ("^", "$", "\b", "\<", ...) together; or more than 1024 nodes
// by an estimate in which "+" doubles the part it repeats and a bound {m,n}
// multiplies it by n.
bool exceedsRegexCompileLimit(const QByteArray &pattern);
