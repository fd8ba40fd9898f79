#pragma once

// SQLite's trigram tokenizer, as the filter's index uses it on the program's
// connections: the same trigrams of a text, and in a query, a string of one
// or two characters asked for as a prefix ("AB" *) as it stands, which the
// index's prefix tables answer. It takes the built-in one's name, so that
// the file stays one that any SQLite opens, checks and drops: elsewhere such
// a query finds nothing.

struct sqlite3;

// False when SQLite has no full-text search: the index is then not made.
bool RegisterSearchTokenizer(sqlite3 *Db);
