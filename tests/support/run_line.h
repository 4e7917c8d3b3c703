#pragma once
// Runs a typed command line to its end as the prompt does: a suspended run
// is resumed until it ends, and a failed run's frames are unwound.

#include <string>

#include "compiler/run.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem_test {

// ctxOf() answers the engine context; it is asked again after each step,
// since a block that grows may move.
template <class CtxOf>
int runLineToEnd(CtxOf ctxOf, const std::string& line) {
    int rc = zem::runCommandLine(ctxOf(), line.c_str(), int64_t(line.size()), 0);
    while (rc == zem::kRunSuspended) rc = zem::runInterpreter(ctxOf(), 0);
    if (rc != 0) zem::unwindFrames(ctxOf(), -1);
    return rc;
}

}  // namespace zem_test
