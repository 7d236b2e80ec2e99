// The main of the core tests: the start-up every face of the program makes (the picture
// library's one set-up), then Google Test. With GLIMORA_TEST_WITHOUT_SETUP set, the
// set-up is left out, so that a death test's child can show what a face that forgot it
// meets.
#include "library/picture.h"

#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("GLIMORA_TEST_WITHOUT_SETUP")) glimora::initPictureLibrary();
    return RUN_ALL_TESTS();
}
