// How many sorters one run keeps apart: the rows of a plan, the sorters
// heard, the rows the engine follows and probes, the rows of a live table.
// Every table sized by this limit is sized by this one constant.
#pragma once

constexpr int MAX_SORTERS = 256;
