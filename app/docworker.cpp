// glimora-docworker: the helper in which Glimora runs MuPDF for one document
// (library/docworker.h). Started by the program with the channel on descriptor 3 and the
// document on descriptor 4; not a command for users.
#include "library/docworker.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fputs("glimora-docworker 是 Glimora 内部使用的文档转换程序，不能直接运行。\n", stderr);
        return 2;
    }
    return glimora::docworker::serve(3, 4);
}
