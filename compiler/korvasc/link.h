// The compiler's side of the development-mode link: run as the game
// folder's system/ZQCom/ZQCom with the argument "zq", korvasc opens the
// engine's control block, compiles the sources of the game folder named at
// offset 132, announces the files, waits for the file block and fills it.
#pragma once

#include <cstdio>

namespace korvasc {

// The process exit status: 0 when the files were handed over (also after a
// compile error: the engine reads the result field), 1 when the link itself
// failed.
int RunLinkCompiler(std::FILE* messages);

}  // namespace korvasc
