#pragma once

// Pieces the fuzz targets share: a Qt application for the serial layer and
// the temporary files, and a crash that libFuzzer reports as a finding.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

inline void EnsureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kavrito-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// A broken promise of the code under test: report it and stop the run.
#define FUZZ_CHECK(cond)                                                               \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)
