/*
 * Builds ColumnSchema values for the table declarations: each helper takes a column name and sets
 * the column's type and its third field, which is true only in the _or_null forms.
 */
#pragma once

#include "schema/table_schema.hpp"

// Short constructors for the column lists of the table schema declarations.
namespace quillmoth::schema_columns {

inline ColumnSchema integer(const char* name) { return {name, ColumnType::integer, false}; }
inline ColumnSchema real(const char* name) { return {name, ColumnType::real, false}; }
inline ColumnSchema text(const char* name) { return {name, ColumnType::text, false}; }
inline ColumnSchema integer_or_null(const char* name) { return {name, ColumnType::integer, true}; }
inline ColumnSchema real_or_null(const char* name) { return {name, ColumnType::real, true}; }
inline ColumnSchema text_or_null(const char* name) { return {name, ColumnType::text, true}; }

}  // namespace quillmoth::schema_columns
