// SPDX-License-Identifier: Apache-2.0
/*
 * The object table: lookups between NIDs, names, encodings and dotted text,
 * and objects added at run time.
 */
#include <atomic>
#include <climits>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/lhash.h>
#include <korvid/objects.h>
#include <korvid/stack.h>

#include "crypto/internal/bsearch.h"
#include "crypto/internal/ctype.h"
#include "crypto/internal/err.h"
#include "crypto/internal/objects.h"
#include "crypto/internal/scope.h"
#include "crypto/internal/threads.h"

namespace {

#include "crypto/objects/obj_dat.h"

// Setting all three flags makes ASN1_OBJECT_free release the object, its names and its content.
// Clearing them makes that call leave the object alone.
constexpr int ALL_DYNAMIC = OBJ_FL_DYNAMIC | OBJ_FL_DYNAMIC_STRINGS | OBJ_FL_DYNAMIC_DATA;

/* Kinds of run-time entries; each added object is entered under up to four keys. */
enum Kind : int { ADDED_DATA = 0, ADDED_SNAME = 1, ADDED_LNAME = 2, ADDED_NID = 3 };

// One key of the run-time table: type says which field of obj is hashed and compared, and up to
// four entries share one obj.
struct AddedObj {
    int type;
    ASN1_OBJECT *obj;
};

// Hash table of AddedObj entries; null before the first addition and after teardown.
constinit KORVID_LH *added = nullptr;
/*
 * Objects no entry points at any more because later additions replaced all
 * their keys; callers may still hold them, so they live until teardown.
 */
constinit KORVID_SK *orphans = nullptr;
// Next NID handed out by OBJ_new_nid; starting at KVD_NUM_NID keeps run-time NIDs outside the
// built-in table's index range.
constinit int new_nid = KVD_NUM_NID;
/*
 * Guards the run-time table and the orphans; the built-in tables are constant
 * and read without it. Kept for the life of the process, so a lookup after
 * teardown still finds a lock (and an empty table).
 */
constinit CRYPTO_RWLOCK *added_lock = nullptr;

CRYPTO_RWLOCK *table_lock()
{
    return kvd_lock_get_or_make(&added_lock);
}

// The kind goes into bits 30 and 31 above a 30-bit hash of that kind's field, so the four keys of
// one object always hash apart. Content hashes XOR each byte shifted by (i*3) % 24 into length <<
// 20.
unsigned long added_obj_hash(const void *p)
{
    const auto *ca = static_cast<const AddedObj *>(p);
    const ASN1_OBJECT *a = ca->obj;
    unsigned long ret = 0;
    switch (ca->type) {
    case ADDED_DATA:
        ret = static_cast<unsigned long>(a->length) << 20;
        for (int i = 0; i < a->length; i++)
            ret ^= static_cast<unsigned long>(a->data[i]) << ((i * 3) % 24);
        break;
    case ADDED_SNAME:
        ret = KORVID_LH_strhash(a->sn);
        break;
    case ADDED_LNAME:
        ret = KORVID_LH_strhash(a->ln);
        break;
    case ADDED_NID:
        ret = static_cast<unsigned long>(a->nid);
        break;
    default:
        return 0;
    }
    ret &= 0x3fffffffUL;
    ret |= static_cast<unsigned long>(ca->type) << 30;
    return ret;
}

// Orders a null name before any string and treats two nulls as equal, so strcmp never sees null.
int name_cmp(const char *a, const char *b)
{
    if (a == nullptr)
        return b != nullptr ? -1 : 0;
    if (b == nullptr)
        return 1;
    return std::strcmp(a, b);
}

// Orders by kind first, matching the hash, then by that kind's field only; content compares length
// before bytes.
int added_obj_cmp(const void *pa, const void *pb)
{
    const auto *ca = static_cast<const AddedObj *>(pa);
    const auto *cb = static_cast<const AddedObj *>(pb);
    int i = ca->type - cb->type;
    if (i != 0)
        return i;
    const ASN1_OBJECT *a = ca->obj;
    const ASN1_OBJECT *b = cb->obj;
    switch (ca->type) {
    case ADDED_DATA:
        i = a->length - b->length;
        if (i != 0)
            return i;
        return a->length == 0 ? 0 : std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
    case ADDED_SNAME:
        return name_cmp(a->sn, b->sn);
    case ADDED_LNAME:
        return name_cmp(a->ln, b->ln);
    case ADDED_NID:
        return a->nid - b->nid;
    default:
        return 0;
    }
}

/* With the table lock held. */
ASN1_OBJECT *added_lookup_locked(int type, ASN1_OBJECT *key)
{
    if (added == nullptr)
        return nullptr;
    // The probe needs only the field its kind compares filled in.
    AddedObj ad{type, key};
    auto *adp = static_cast<AddedObj *>(KORVID_LH_retrieve(added, &ad));
    return adp != nullptr ? adp->obj : nullptr;
}

/* Entered objects live until teardown, so the result stays valid after the lock is released. */
ASN1_OBJECT *added_lookup(int type, ASN1_OBJECT *key)
{
    CRYPTO_RWLOCK *lock = table_lock();
    if (!CRYPTO_THREAD_read_lock(lock))
        return nullptr;
    ASN1_OBJECT *o = added_lookup_locked(type, key);
    CRYPTO_THREAD_unlock(lock);
    return o;
}

/* Configuration is read on the first real use of the object names. */
void lookup_init()
{
    (void)KORVID_init_crypto(INIT_OPT_CONFIG, nullptr);
}

// The sorted name indexes hold positions in kvd_nid_objs, not objects; the key is a pointer to the
// searched name.
int sn_cmp(const void *key, const void *elem)
{
    const char *s = *static_cast<const char *const *>(key);
    return std::strcmp(s, kvd_nid_objs[*static_cast<const unsigned int *>(elem)].sn);
}

int ln_cmp(const void *key, const void *elem)
{
    const char *s = *static_cast<const char *const *>(key);
    return std::strcmp(s, kvd_nid_objs[*static_cast<const unsigned int *>(elem)].ln);
}

// Length first, then bytes: the order kvd_obj_objs must follow for the binary search.
int obj_cmp(const void *key, const void *elem)
{
    const ASN1_OBJECT *a = *static_cast<const ASN1_OBJECT *const *>(key);
    const ASN1_OBJECT *b = &kvd_nid_objs[*static_cast<const unsigned int *>(elem)];
    int j = a->length - b->length;
    if (j != 0)
        return j;
    if (a->length == 0)
        return 0;
    return std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
}

/* A dynamic deep copy (content and names) with every dynamic flag set. */
ASN1_OBJECT *deep_copy(const ASN1_OBJECT *o)
{
    ASN1_OBJECT *r = ASN1_OBJECT_new();
    if (r == nullptr)
        return nullptr;
    // Flags are set before anything is copied, so the free on failure releases whatever was
    // allocated; unfilled fields are still zero from ASN1_OBJECT_new.
    r->flags = o->flags | ALL_DYNAMIC;
    if (o->length > 0) {
        r->data = static_cast<unsigned char *>(KORVID_memdup(o->data, static_cast<size_t>(o->length)));
        if (r->data == nullptr)
            goto err;
    }
    r->length = o->length;
    r->nid = o->nid;
    if (o->ln != nullptr && (r->ln = KORVID_strdup(o->ln)) == nullptr)
        goto err;
    if (o->sn != nullptr && (r->sn = KORVID_strdup(o->sn)) == nullptr)
        goto err;
    return r;
err:
    ASN1_OBJECT_free(r);
    KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
    return nullptr;
}

/* True when some entry of the run-time table still points at o. */
bool still_entered(ASN1_OBJECT *o)
{
    // Counts only entries that point at o itself, since a key may now belong to a later object.
    // Needs the table lock.
    for (int k = ADDED_DATA; k <= ADDED_NID; k++) {
        if (added_lookup_locked(k, o) == o)
            return true;
    }
    return false;
}

/* Walks of the teardown: restore ownership, count references, free. */
void cleanup1(void *p)
{
    // First pass: nid becomes a reference count, zeroed here, and every flag returns so the last
    // free releases everything.
    auto *a = static_cast<AddedObj *>(p);
    a->obj->nid = 0;
    a->obj->flags |= ALL_DYNAMIC;
}

void cleanup2(void *p)
{
    // Second pass: one count per entry, so an object entered under content, short name, long name
    // and NID reaches 4.
    static_cast<AddedObj *>(p)->obj->nid++;
}

void cleanup3(void *p)
{
    auto *a = static_cast<AddedObj *>(p);
    // Third pass: each entry frees itself, and the object goes with its last entry; counting first
    // keeps it alive while other entries still point at it.
    if (--a->obj->nid == 0)
        ASN1_OBJECT_free(a->obj);
    KORVID_free(a);
}

void free_orphan(void *p)
{
    auto *o = static_cast<ASN1_OBJECT *>(p);
    // Entering an object cleared its flags; without restoring them the free would do nothing.
    o->flags |= ALL_DYNAMIC;
    ASN1_OBJECT_free(o);
}

/* Appends text to a bounded buffer; the buffer always ends in a zero byte. */
struct TextOut {
    char *buf;
    int size;
    // Characters asked for so far, as snprintf would report; counting goes on after the buffer is
    // full or when buf is null.
    long long need = 0;

    void put(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            if (buf != nullptr && need < size - 1)
                buf[need] = s[i];
            need++;
        }
        // The zero goes after the last stored character. Example: size 4 and text 1.23 store 1.2
        // and a zero, with need 4.
        if (buf != nullptr && size > 0)
            buf[need < size - 1 ? need : size - 1] = '\0';
    }
};

} // namespace

/* ---- NIDs, names and objects ---------------------------------------------- */

KORVID_API ASN1_OBJECT *OBJ_nid2obj(int n)
{
    lookup_init();
    // NID_undef and built-in NIDs index kvd_nid_objs directly, and a slot whose nid is NID_undef
    // counts as unknown. Other values, negatives included, are searched among run-time additions.
    if (n == NID_undef || (n > 0 && n < KVD_NUM_NID)) {
        if (n != NID_undef && kvd_nid_objs[n].nid == NID_undef) {
            KVD_RAISE(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID);
            return nullptr;
        }
        return const_cast<ASN1_OBJECT *>(&kvd_nid_objs[n]);
    }
    ASN1_OBJECT key{};
    key.nid = n;
    ASN1_OBJECT *o = added_lookup(ADDED_NID, &key);
    if (o == nullptr)
        KVD_RAISE(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID);
    return o;
}

KORVID_API const char *OBJ_nid2sn(int n)
{
    ASN1_OBJECT *o = OBJ_nid2obj(n);
    return o != nullptr ? o->sn : nullptr;
}

KORVID_API const char *OBJ_nid2ln(int n)
{
    ASN1_OBJECT *o = OBJ_nid2obj(n);
    return o != nullptr ? o->ln : nullptr;
}

KORVID_API int OBJ_obj2nid(const ASN1_OBJECT *a)
{
    if (a == nullptr)
        return NID_undef;
    // A NID already set on the object wins without any search; empty content can match nothing.
    if (a->nid != NID_undef)
        return a->nid;
    if (a->length == 0)
        return NID_undef;
    lookup_init();
    // Run-time additions are checked before the built-in index, so an added object with a built-in
    // encoding resolves to its run-time NID.
    if (ASN1_OBJECT *o = added_lookup(ADDED_DATA, const_cast<ASN1_OBJECT *>(a)); o != nullptr)
        return o->nid;
    const auto *op = static_cast<const unsigned int *>(
        kvd_bsearch(&a, kvd_obj_objs, KVD_NUM_OBJ, sizeof(kvd_obj_objs[0]), obj_cmp, 0));
    return op != nullptr ? kvd_nid_objs[*op].nid : NID_undef;
}

namespace {

static_assert(KVD_NUM_SN == KVD_NUM_LN, "every named object has both names");

/* Run-time names first, then the sorted index of the built-in ones. */
int name_to_nid(Kind kind, const char *s)
{
    if (s == nullptr)
        return NID_undef;
    lookup_init();
    ASN1_OBJECT key{};
    (kind == ADDED_SNAME ? key.sn : key.ln) = s;
    // Only the chosen name is set in the probe; a run-time name shadows a built-in one of the same
    // spelling.
    if (ASN1_OBJECT *o = added_lookup(kind, &key); o != nullptr)
        return o->nid;
    const unsigned int *index = kind == ADDED_SNAME ? kvd_sn_objs : kvd_ln_objs;
    const auto *op = static_cast<const unsigned int *>(
        kvd_bsearch(&s, index, KVD_NUM_SN, sizeof(index[0]), kind == ADDED_SNAME ? sn_cmp : ln_cmp, 0));
    return op != nullptr ? kvd_nid_objs[*op].nid : NID_undef;
}

} // namespace

KORVID_API int OBJ_sn2nid(const char *s)
{
    return name_to_nid(ADDED_SNAME, s);
}

KORVID_API int OBJ_ln2nid(const char *s)
{
    return name_to_nid(ADDED_LNAME, s);
}

KORVID_API ASN1_OBJECT *OBJ_txt2obj(const char *s, int no_name)
{
    if (s == nullptr)
        return nullptr;
    // Short name first, then long name; a hit returns the NID's object from OBJ_nid2obj.
    if (!no_name) {
        int nid = OBJ_sn2nid(s);
        if (nid == NID_undef)
            nid = OBJ_ln2nid(s);
        if (nid != NID_undef)
            return OBJ_nid2obj(nid);
        // Unknown text is parsed as dotted numbers only when it starts with a digit; with no_name
        // set, all text goes to the parser.
        if (!kvd_isdigit(static_cast<unsigned char>(*s))) {
            KVD_RAISE(ERR_LIB_OBJ, OBJ_R_UNKNOWN_OBJECT_NAME);
            return nullptr;
        }
    }

    /* Content octets from the dotted text, then the same object a decoder would give. */
    int clen = a2d_ASN1_OBJECT(nullptr, 0, s, -1);
    // The first pass only measures; 0 means the text was rejected.
    if (clen <= 0)
        return nullptr;
    auto *content = static_cast<unsigned char *>(KORVID_malloc(static_cast<size_t>(clen)));
    if (content == nullptr) {
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    ASN1_OBJECT *op = nullptr;
    int len = a2d_ASN1_OBJECT(content, clen, s, -1);
    if (len > 0) {
        const unsigned char *cp = content;
        // kvd_c2i_ASN1_OBJECT returns the shared object when the content matches a known encoding,
        // otherwise a new one.
        op = kvd_c2i_ASN1_OBJECT(nullptr, &cp, len);
    }
    KORVID_free(content);
    return op;
}

KORVID_API int OBJ_txt2nid(const char *s)
{
    ASN1_OBJECT *obj = OBJ_txt2obj(s, 0);
    int nid = OBJ_obj2nid(obj);
    ASN1_OBJECT_free(obj);
    return nid;
}

// Returns the full length wanted, without the zero, or -1 on a bad encoding, an allocation failure
// or a length above INT_MAX. Each arc is base 128 with the high bit marking more bytes.
int kvd::obj_content_to_dotted(char *buf, int buf_len, const unsigned char *p, int len)
{
    TextOut out{buf, buf_len};
    if (buf != nullptr && buf_len > 0)
        buf[0] = '\0';
    bool first = true;
    BigArc big;
    while (len > 0) {
        uint64_t l = 0;
        bool use_big = false;
        for (;;) {
            unsigned char c = *p++;
            len--;
            // A last byte that still has the high bit set leaves the arc unfinished.
            if (len == 0 && (c & 0x80) != 0)
                return -1;
            if (use_big) {
                if (!big.mul_add(1, c & 0x7f))
                    return -1;
            } else {
                l |= c & 0x7f;
            }
            if ((c & 0x80) == 0)
                break;
            // Before a shift would push bits past 64, the value moves into big and later bytes go
            // there.
            if (!use_big && l > (UINT64_MAX >> 7)) {
                use_big = true;
                if (!big.set(l))
                    return -1;
            }
            if (use_big) {
                if (!big.mul_add(128, 0))
                    return -1;
            } else {
                l <<= 7;
            }
        }

        // The first arc holds X*40+Y: below 80, X is l/40 and Y the rest; from 80 on, X is 2 and Y
        // is l-80. Example: 0x81 0x34 is 180, giving 2.100.
        if (first) {
            first = false;
            char a;
            if (use_big || l >= 80) {
                a = '2';
                if (use_big)
                    big.sub_small(80);
                else
                    l -= 80;
            } else {
                a = static_cast<char>('0' + l / 40);
                l -= (l / 40) * 40;
            }
            out.put(&a, 1);
        }

        out.put(".", 1);
        if (use_big) {
            char *dec = big.to_decimal();
            if (dec == nullptr)
                return -1;
            out.put(dec, std::strlen(dec));
            KORVID_free(dec);
        } else {
            char tbuf[24];
            int n = BIO_snprintf(tbuf, sizeof(tbuf), "%llu", static_cast<unsigned long long>(l));
            out.put(tbuf, static_cast<size_t>(n));
        }
    }
    return out.need > INT_MAX ? -1 : static_cast<int>(out.need);
}

KORVID_API int OBJ_obj2txt(char *buf, int buf_len, const ASN1_OBJECT *a, int no_name)
{
    if (buf_len <= 0)
        buf = nullptr;
    if (buf != nullptr)
        buf[0] = '\0';
    if (a == nullptr || a->data == nullptr)
        return 0;

    int nid;
    // The long name is preferred over the short one; the length returned is the name's full length
    // even when strlcpy truncated it.
    if (!no_name && (nid = OBJ_obj2nid(a)) != NID_undef) {
        const char *s = OBJ_nid2ln(nid);
        if (s == nullptr)
            s = OBJ_nid2sn(nid);
        if (s != nullptr) {
            if (buf != nullptr)
                KORVID_strlcpy(buf, s, static_cast<size_t>(buf_len));
            return static_cast<int>(std::strlen(s));
        }
    }
    return kvd::obj_content_to_dotted(buf, buf_len, a->data, a->length);
}

KORVID_API ASN1_OBJECT *OBJ_dup(const ASN1_OBJECT *o)
{
    if (o == nullptr)
        return nullptr;
    /* Table objects are shared, never copied. */
    if ((o->flags & OBJ_FL_DYNAMIC) == 0)
        return const_cast<ASN1_OBJECT *>(o);
    // Dynamic objects are copied in full. Objects entered at run time have their dynamic flags
    // cleared, so they too are returned as is.
    return deep_copy(o);
}

KORVID_API int OBJ_cmp(const ASN1_OBJECT *a, const ASN1_OBJECT *b)
{
    int ret = a->length - b->length;
    if (ret != 0 || a->length == 0)
        return ret;
    return std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
}

KORVID_API size_t OBJ_length(const ASN1_OBJECT *obj)
{
    return obj != nullptr ? static_cast<size_t>(obj->length) : 0;
}

KORVID_API const unsigned char *OBJ_get0_data(const ASN1_OBJECT *obj)
{
    return obj != nullptr ? obj->data : nullptr;
}

/* ---- Run-time additions ---------------------------------------------------- */

KORVID_API int OBJ_new_nid(int num)
{
    // Reserves num consecutive NIDs and returns the first. Example: the first OBJ_new_nid(1)
    // returns KVD_NUM_NID and the next returns KVD_NUM_NID + 1.
    return std::atomic_ref<int>(new_nid).fetch_add(num, std::memory_order_relaxed);
}

namespace {
int add_object_locked(const ASN1_OBJECT *obj);
} // namespace

KORVID_API int OBJ_add_object(const ASN1_OBJECT *obj)
{
    if (obj == nullptr)
        return NID_undef;
    CRYPTO_RWLOCK *lock = table_lock();
    // The whole insertion runs under the write lock, so readers never see only some of an object's
    // keys.
    if (!CRYPTO_THREAD_write_lock(lock)) {
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
        return NID_undef;
    }
    int nid = add_object_locked(obj);
    CRYPTO_THREAD_unlock(lock);
    return nid;
}

namespace {

int add_object_locked(const ASN1_OBJECT *obj)
{
    if (added == nullptr && (added = KORVID_LH_new(added_obj_hash, added_obj_cmp)) == nullptr) {
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
        return NID_undef;
    }
    if (orphans == nullptr && (orphans = KORVID_sk_new_null()) == nullptr) {
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
        return NID_undef;
    }

    /*
     * The entry always owns a copy of its own: a shared table object would
     * otherwise be marked and, at teardown, freed.
     */
    ASN1_OBJECT *o = deep_copy(obj);
    if (o == nullptr)
        return NID_undef;

    AddedObj *ao[4] = {};
    AddedObj *old[4] = {};
    // A content key only when there is content, name keys only for names present, and a NID key
    // always.
    bool want[4] = {o->length != 0 && obj->data != nullptr, o->sn != nullptr, o->ln != nullptr, true};
    int done = 0;
    // Orphan room and one entry per wanted kind are allocated before the table is touched, so a
    // failure here needs no rollback.
    bool ok = KORVID_sk_reserve(orphans, 4) != 0;
    for (int i = ADDED_DATA; ok && i <= ADDED_NID; i++) {
        if (!want[i])
            continue;
        ao[i] = static_cast<AddedObj *>(KORVID_malloc(sizeof(AddedObj)));
        ok = ao[i] != nullptr;
    }
    for (; ok && done <= ADDED_NID; done++) {
        if (ao[done] == nullptr)
            continue;
        ao[done]->type = done;
        ao[done]->obj = o;
        // Insert returns the replaced entry, or null both for a new key and on failure; the error
        // flag tells them apart. On failure done ends one past the failing kind.
        old[done] = static_cast<AddedObj *>(KORVID_LH_insert(added, ao[done]));
        ok = old[done] != nullptr || KORVID_LH_error(added) == 0;
    }
    if (!ok) {
        /* Put back what was there before; replacing never allocates, so this cannot fail. */
        for (int i = 0; i < done - 1; i++) {
            if (ao[i] == nullptr)
                continue;
            if (old[i] != nullptr)
                KORVID_LH_insert(added, old[i]);
            else
                KORVID_LH_delete(added, ao[i]);
        }
        for (AddedObj *a : ao)
            KORVID_free(a);
        ASN1_OBJECT_free(o);
        KVD_RAISE(ERR_LIB_OBJ, ERR_R_MALLOC_FAILURE);
        return NID_undef;
    }

    // A replaced entry's object becomes an orphan only when no key still points at it. Example: a
    // new object that takes just an earlier short name, under another NID, leaves the earlier one
    // reachable.
    for (AddedObj *a : old) {
        if (a == nullptr)
            continue;
        ASN1_OBJECT *prev = a->obj;
        KORVID_free(a);
        if (prev != o && !still_entered(prev) && KORVID_sk_find(orphans, prev) < 0)
            KORVID_sk_push(orphans, prev);
    }
    /* Entered objects are never freed by ASN1_OBJECT_free; teardown restores the flags. */
    o->flags &= ~ALL_DYNAMIC;
    return o->nid;
}

} // namespace

KORVID_API int OBJ_create(const char *oid, const char *sn, const char *ln)
{
    // If either name is already known, built in or added, the whole creation is refused with 0.
    if ((sn != nullptr && OBJ_sn2nid(sn) != NID_undef) || (ln != nullptr && OBJ_ln2nid(ln) != NID_undef)) {
        KVD_RAISE(ERR_LIB_OBJ, OBJ_R_OID_EXISTS);
        return 0;
    }

    /* Numeric only: names cannot stand in for the identifier. */
    ASN1_OBJECT *tmpoid = OBJ_txt2obj(oid, 1);
    if (tmpoid == nullptr)
        return 0;
    int ok = 0;
    if (OBJ_obj2nid(tmpoid) != NID_undef) {
        KVD_RAISE(ERR_LIB_OBJ, OBJ_R_OID_EXISTS);
    } else {
        tmpoid->nid = OBJ_new_nid(1);
        // The names are borrowed from the caller only for the copy made inside OBJ_add_object and
        // are cleared before tmpoid is freed.
        tmpoid->sn = sn;
        tmpoid->ln = ln;
        ok = OBJ_add_object(tmpoid);
        tmpoid->sn = nullptr;
        tmpoid->ln = nullptr;
    }
    ASN1_OBJECT_free(tmpoid);
    return ok;
}

// Reads lines of the form oid [short-name [long-name]] and creates one object per line. Returns
// the count made before end of input, a line not starting with a letter or digit, or a failed
// creation.
KORVID_API int OBJ_create_objects(BIO *in)
{
    char buf[OBJ_MAX_LINE];
    int num = 0;
    for (;;) {
        int i = BIO_gets(in, buf, OBJ_MAX_LINE);
        if (i <= 0)
            return num;
        buf[i - 1] = '\0';
        if (!kvd_isalnum(static_cast<unsigned char>(buf[0])))
            return num;
        char *o = buf;
        char *s = buf;
        char *l = nullptr;
        // The identifier is the run of digits and dots, the short name is the next word and the
        // long name is the rest. Example: 1.2.3 foo Foo Bar gives 1.2.3, foo and Foo Bar.
        while (kvd_isdigit(static_cast<unsigned char>(*s)) || *s == '.')
            s++;
        if (*s != '\0') {
            *s++ = '\0';
            while (kvd_isspace(static_cast<unsigned char>(*s)))
                s++;
            if (*s == '\0') {
                s = nullptr;
            } else {
                l = s;
                while (*l != '\0' && !kvd_isspace(static_cast<unsigned char>(*l)))
                    l++;
                if (*l != '\0') {
                    *l++ = '\0';
                    while (kvd_isspace(static_cast<unsigned char>(*l)))
                        l++;
                    if (*l == '\0')
                        l = nullptr;
                } else {
                    l = nullptr;
                }
            }
        } else {
            s = nullptr;
        }
        // A line starting with a letter leaves the identifier empty and ends reading.
        if (*o == '\0')
            return num;
        if (!OBJ_create(o, s, l))
            return num;
        num++;
    }
}

/* ---- Binary search ---------------------------------------------------------- */

KORVID_API const void *OBJ_bsearch_(const void *key, const void *base, int num, int size,
                                    int (*cmp)(const void *, const void *))
{
    return kvd_bsearch(key, base, num, size, cmp, 0);
}

KORVID_API const void *OBJ_bsearch_ex_(const void *key, const void *base, int num, int size,
                                       int (*cmp)(const void *, const void *), int flags)
{
    return kvd_bsearch(key, base, num, size, cmp, flags);
}

kvd::ObjTable kvd::obj_builtin_table()
{
    // The built-in object table and its short-name, long-name and encoding indexes, each with its
    // count.
    return {kvd_nid_objs, KVD_NUM_NID, kvd_sn_objs,  KVD_NUM_SN,
            kvd_ln_objs,  KVD_NUM_LN,  kvd_obj_objs, KVD_NUM_OBJ};
}

/* ---- Teardown --------------------------------------------------------------- */

extern "C" void kvd_obj_cleanup_int(void)
{
    CRYPTO_RWLOCK *lock = table_lock();
    CRYPTO_THREAD_write_lock(lock);
    auto unlock = kvd::scope_exit([lock] { CRYPTO_THREAD_unlock(lock); });
    if (added != nullptr) {
        /* The table must not shrink while it is walked. */
        KORVID_LH_set_down_load(added, 0);
        KORVID_LH_doall(added, cleanup1);
        KORVID_LH_doall(added, cleanup2);
        KORVID_LH_doall(added, cleanup3);
        KORVID_LH_free(added);
        // Reset so a later addition builds a fresh table; the lock itself is kept.
        added = nullptr;
    }
    KORVID_sk_pop_free(orphans, free_orphan);
    orphans = nullptr;
}

void kvd::obj_cleanup()
{
    kvd_obj_cleanup_int();
    OBJ_sigid_free();
    OBJ_NAME_cleanup(-1);
}
