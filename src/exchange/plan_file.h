// The plan file of -p, read from disk and parsed (planfile/plan.h), with every
// reason it cannot be used printed.
#pragma once

#include <cstdio>

#include "planfile/plan.h"

// Reads and parses the plan file `path`. False, after its lines on `err`,
// when it cannot be read or holds a bad line.
bool load_plan(const char* path, Plan* plan, std::FILE* err);
