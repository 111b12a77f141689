// SPDX-License-Identifier: Apache-2.0
/*
 * File streams over a C FILE.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

FILE *file_of(BIO *b)
{
    return static_cast<FILE *>(b->ptr);
}

int file_new(BIO *b)
{
    b->init = 0;
    b->num = 0;
    b->ptr = nullptr;
    b->flags = 0;
    return 1;
}

int file_free(BIO *b)
{
    // A non-owning stream leaves its FILE and init untouched.
    if (b->shutdown == 0)
        return 1;
    if (b->init != 0 && b->ptr != nullptr)
        std::fclose(file_of(b));
    b->ptr = nullptr;
    b->flags = 0;
    b->init = 0;
    return 1;
}

/*
 * A stream copied by BIO_dup_chain is marked initialised without a FILE of
 * its own: it reads and writes nothing rather than touching a null FILE.
 */
int file_read(BIO *b, char *out, int outl)
{
    if (b->init == 0 || out == nullptr || b->ptr == nullptr)
        return 0;
    // fread returns 0 both at end of file and on error; ferror tells the two apart, and only an
    // error becomes -1.
    int ret = static_cast<int>(std::fread(out, 1, static_cast<size_t>(outl), file_of(b)));
    if (ret == 0 && std::ferror(file_of(b))) {
        const int err = errno;
        KVD_BIO_RAISE_SYS(err, "calling fread()");
        ret = -1;
    }
    return ret;
}

int file_write(BIO *b, const char *in, int inl)
{
    if (b->init == 0 || in == nullptr || b->ptr == nullptr)
        return 0;
    // Writes inl bytes as one item, so the result is all or nothing: inl on success, 0 otherwise.
    return std::fwrite(in, static_cast<size_t>(inl), 1, file_of(b)) == 1 ? inl : 0;
}

int file_puts(BIO *b, const char *str)
{
    return file_write(b, str, static_cast<int>(std::strlen(str)));
}

int file_gets(BIO *b, char *buf, int size)
{
    if (size <= 0)
        return 0;
    // The buffer is left empty whenever there is no FILE or fgets reads nothing.
    buf[0] = '\0';
    if (b->ptr == nullptr || std::fgets(buf, size, file_of(b)) == nullptr)
        return 0;
    return static_cast<int>(std::strlen(buf));
}

/* The fopen mode of BIO_CMD_SET_FILENAME's bits, or null. */
const char *filename_mode(long num)
{
    // Append takes precedence: APPEND|READ gives "a+". READ|WRITE gives "r+", which does not
    // truncate, while WRITE alone gives "w", which does.
    if ((num & BIO_FILE_APPEND) != 0)
        return (num & BIO_FILE_READ) != 0 ? "a+" : "a";
    if ((num & BIO_FILE_READ) != 0 && (num & BIO_FILE_WRITE) != 0)
        return "r+";
    if ((num & BIO_FILE_WRITE) != 0)
        return "w";
    if ((num & BIO_FILE_READ) != 0)
        return "r";
    return nullptr;
}

long file_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    FILE *fp = file_of(b);
    long ret = 1;

    switch (cmd) {
    case BIO_CMD_RESET:
        num = 0;
        [[fallthrough]];
    case BIO_CMD_SEEK:
        // fseek returns 0 on success, so RESET and SEEK report 0 rather than 1; without a FILE
        // they report -1.
        ret = fp != nullptr ? std::fseek(fp, num, SEEK_SET) : -1;
        break;
    case BIO_CMD_EOF:
        // Without a FILE, the stream counts as being at end of file.
        ret = fp != nullptr ? std::feof(fp) : 1;
        break;
    case BIO_CMD_TELL:
    case BIO_CMD_INFO:
        ret = fp != nullptr ? std::ftell(fp) : -1;
        break;
    case BIO_CMD_SET_FILE_PTR:
        file_free(b);
        // Only the close bit of num is stored as shutdown; other bits, such as BIO_FILE_TEXT from
        // BIO_new_file, are dropped.
        b->shutdown = static_cast<int>(num) & BIO_CLOSE_FLAG;
        b->ptr = ptr;
        b->init = 1;
        break;
    case BIO_CMD_SET_FILENAME: {
        // Any owned FILE is closed first. shutdown is set before the mode is checked, so even a
        // failed open leaves the new close setting in place with init at 0.
        file_free(b);
        b->shutdown = static_cast<int>(num) & BIO_CLOSE_FLAG;
        const char *mode = filename_mode(num);
        if (mode == nullptr) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_BAD_FOPEN_MODE);
            return 0;
        }
        const char *path = static_cast<const char *>(ptr);
        FILE *f = std::fopen(path, mode);
        if (f == nullptr) {
            const int err = errno;
            KVD_BIO_RAISE_SYS(err, "calling fopen(%s, %s)", path, mode);
            return 0;
        }
        b->ptr = f;
        b->init = 1;
        break;
    }
    case BIO_CMD_GET_FILE_PTR:
        if (ptr != nullptr)
            *static_cast<FILE **>(ptr) = fp;
        break;
    case BIO_CMD_GET_CLOSE:
        ret = b->shutdown;
        break;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        break;
    case BIO_CMD_FLUSH:
        // Without a FILE, flush reports 0 and raises nothing.
        if (fp == nullptr)
            return 0;
        if (std::fflush(fp) == EOF) {
            const int err = errno;
            KVD_BIO_RAISE_SYS(err, "calling fflush()");
            ret = 0;
        }
        break;
    case BIO_CMD_DUP:
        break;
    default:
        ret = 0;
        break;
    }
    return ret;
}

constexpr BIO_METH_TABLE file_method = {
    BIO_TYPE_FILE, "FILE pointer", bwrite_conv, file_write, bread_conv, file_read,
    file_puts,     file_gets,      file_ctrl,   file_new,   file_free,  nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_file(void)
{
    return &file_method;
}

KORVID_API BIO *BIO_new_file(const char *filename, const char *mode)
{
    FILE *file = std::fopen(filename, mode);
    if (file == nullptr) {
        const int err = errno;
        KVD_RAISE_DATA(ERR_LIB_SYS, err, "calling fopen(%s, %s)", filename, mode);
        // Missing-file errors get their own reason code; every other error gets the generic system
        // one.
        if (err == ENOENT || err == ENXIO)
            KVD_RAISE(ERR_LIB_BIO, BIO_R_NO_SUCH_FILE);
        else
            KVD_RAISE(ERR_LIB_BIO, ERR_R_SYS_LIB);
        return nullptr;
    }
    BIO *ret = BIO_new(BIO_s_file());
    if (ret == nullptr) {
        // The FILE is closed here because no stream took ownership of it.
        std::fclose(file);
        return nullptr;
    }
    // The new stream owns the FILE, and a mode without 'b' adds the text flag.
    long fp_flags = BIO_CLOSE_FLAG;
    if (std::strchr(mode, 'b') == nullptr)
        fp_flags |= BIO_FILE_TEXT;
    BIO_set_fp(ret, file, fp_flags);
    return ret;
}

KORVID_API BIO *BIO_new_fp(FILE *stream, int close_flag)
{
    BIO *ret = BIO_new(BIO_s_file());
    if (ret == nullptr)
        return nullptr;
    BIO_set_fp(ret, stream, close_flag);
    return ret;
}

} // extern "C"
