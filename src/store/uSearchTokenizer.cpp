#include "uSearchTokenizer.h"

#include <sqlite3.h>

#include <new>

namespace {

// The trigram tokenizer this one hands documents and long strings to, as
// the connection registered it.
struct TBase {
    fts5_tokenizer Methods{};
    void *UserData = nullptr;
};

struct TTokenizer {
    const TBase *Base = nullptr;
    Fts5Tokenizer *Trigram = nullptr;
};

int Create(void *UserData, const char **Args, int ArgCount, Fts5Tokenizer **Out)
{
    *Out = nullptr;
    const auto *base = static_cast<const TBase *>(UserData);
    auto *t = new (std::nothrow) TTokenizer;
    if (!t)
        return SQLITE_NOMEM;
    t->Base = base;
    const int rc = base->Methods.xCreate(base->UserData, Args, ArgCount, &t->Trigram);
    if (rc != SQLITE_OK) {
        delete t;
        return rc;
    }
    *Out = reinterpret_cast<Fts5Tokenizer *>(t);
    return SQLITE_OK;
}

void Delete(Fts5Tokenizer *Tokenizer)
{
    auto *t = reinterpret_cast<TTokenizer *>(Tokenizer);
    if (!t)
        return;
    t->Base->Methods.xDelete(t->Trigram);
    delete t;
}

// Characters in UTF-8 text, NULs left out as the trigram tokenizer leaves
// them out.
int Characters(const char *Text, int Size)
{
    int n = 0;
    for (int i = 0; i < Size; ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c != 0 && (c & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

int Tokenize(Fts5Tokenizer *Tokenizer, void *Context, int Flags, const char *Text, int Size,
             int (*Token)(void *, int, const char *, int, int, int))
{
    auto *t = reinterpret_cast<TTokenizer *>(Tokenizer);
    // Every character of an indexed text starts a trigram (the index pads
    // the texts), so a prefix of one or two characters finds every clip
    // holding them.
    if ((Flags & FTS5_TOKENIZE_QUERY) && (Flags & FTS5_TOKENIZE_PREFIX)) {
        const int n = Characters(Text, Size);
        if (n > 0 && n < 3)
            return Token(Context, 0, Text, Size, 0, Size);
    }
    return t->Base->Methods.xTokenize(t->Trigram, Context, Flags, Text, Size, Token);
}

fts5_api *Fts5Api(sqlite3 *Db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(Db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

} // namespace

bool RegisterSearchTokenizer(sqlite3 *Db)
{
    fts5_api *api = Fts5Api(Db);
    if (!api || api->iVersion < 2)
        return false;
    auto *base = new (std::nothrow) TBase;
    if (!base)
        return false;
    if (api->xFindTokenizer(api, "trigram", &base->UserData, &base->Methods) != SQLITE_OK) {
        delete base;
        return false;
    }
    fts5_tokenizer methods{Create, Delete, Tokenize};
    // The connection frees the base when it closes.
    return api->xCreateTokenizer(api, "trigram", base, &methods,
                                 [](void *p) { delete static_cast<TBase *>(p); })
        == SQLITE_OK;
}
