#include "planfile/header.h"

#include "cli/field_rules.h"

namespace plan_reading {

namespace {

// A header names each column by its short name or by the label the tool
// shows it under, in any letter case.
struct ColumnName {
    const char* name;   // as errors name the column
    const char* label;  // lower case; null where it is the name
};
const ColumnName COLUMN_NAMES[COLUMN_COUNT] = {
    {"serial", "serial number"}, {"ip", "ip address"}, {"mask", "subnet mask"},
    {"gateway", nullptr},        {"dhcp", nullptr},    {"location", nullptr},
    {"note", nullptr},
};

bool names_column(const char* field, Column column) {
    const ColumnName& names = COLUMN_NAMES[column];
    return equals_ignoring_case(field, names.name) ||
           (names.label != nullptr && equals_ignoring_case(field, names.label));
}

}  // namespace

Columns columns_without_header() {
    Columns columns{};
    columns.field_limit = SETTING_COUNT;
    for (int c = 0; c < COLUMN_COUNT; ++c) columns.column_of[c] = c < SETTING_COUNT ? c : NO_COLUMN;
    return columns;
}

bool is_header(const Fields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        if (names_column(fields.text[i], SERIAL)) return true;
    }
    return false;
}

void take_header(const Fields& fields, Columns* columns, Plan* plan, Faults* faults) {
    for (int c = 0; c < COLUMN_COUNT; ++c) columns->column_of[c] = NO_COLUMN;
    columns->header = true;
    columns->field_limit = filled_fields(fields);
    bool twice[COLUMN_COUNT] = {};
    for (int i = 0; i < fields.count; ++i) {
        for (int c = 0; c < COLUMN_COUNT; ++c) {
            if (!names_column(fields.text[i], static_cast<Column>(c))) continue;
            // The first of the two stands, so that the rows are judged by a
            // whole header.
            if (columns->column_of[c] == NO_COLUMN) {
                columns->column_of[c] = i;
            } else {
                twice[c] = true;
            }
        }
    }
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (twice[c]) add_error(faults, "the header names the column '%s' twice", COLUMN_NAMES[c].name);
    }
    plan->has_location = columns->column_of[LOCATION] != NO_COLUMN;
}

const char* column_text(const Columns& columns, const Fields& fields, Column column) {
    const int at = columns.column_of[column];
    return at != NO_COLUMN && at < fields.count ? fields.text[at] : "";
}

}  // namespace plan_reading
