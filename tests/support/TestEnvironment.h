#pragma once

// Sets what every test process needs before its QApplication is made: the
// offscreen platform unless another is asked for, a private XDG_RUNTIME_DIR,
// BROWSER=/bin/false, and English as the user's language (LANGUAGE=en). The
// suites' shared main() calls it; a suite with a main() of its own calls it too.
void setTestEnvironment();
