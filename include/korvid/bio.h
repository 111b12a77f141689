// SPDX-License-Identifier: Apache-2.0
/*
 * Streams and formatted output.
 */
#ifndef KORVID_BIO_H
#define KORVID_BIO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <korvid/crypto.h>
#include <korvid/export.h>
#include <korvid/types.h>

KORVID_BEGIN_DECLS

/* ---- Stream types ----------------------------------------------------- */

/* Kind bits of a type number; the low byte is the index. */
#define BIO_KIND_DESCRIPTOR 0x0100
#define BIO_KIND_FILTER 0x0200
#define BIO_KIND_SOURCE_SINK 0x0400

#define BIO_TYPE_NONE 0
#define BIO_TYPE_MEM (1 | BIO_KIND_SOURCE_SINK)
#define BIO_TYPE_FILE (2 | BIO_KIND_SOURCE_SINK)
#define BIO_TYPE_FD (4 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR)
#define BIO_TYPE_SOCKET (5 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR)
#define BIO_TYPE_NULL (6 | BIO_KIND_SOURCE_SINK)
#define BIO_TYPE_MD (8 | BIO_KIND_FILTER)
#define BIO_TYPE_BUFFER (9 | BIO_KIND_FILTER)
#define BIO_TYPE_CIPHER (10 | BIO_KIND_FILTER)
#define BIO_TYPE_BASE64 (11 | BIO_KIND_FILTER)
#define BIO_TYPE_CONNECT (12 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR)
#define BIO_TYPE_ACCEPT (13 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR)
#define BIO_TYPE_NBIO_TEST (16 | BIO_KIND_FILTER)
#define BIO_TYPE_NULL_FILTER (17 | BIO_KIND_FILTER)
#define BIO_TYPE_BIO (19 | BIO_KIND_SOURCE_SINK)
#define BIO_TYPE_LINEBUFFER (20 | BIO_KIND_FILTER)
#define BIO_TYPE_DGRAM (21 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR)
#define BIO_TYPE_ASN1 (22 | BIO_KIND_FILTER)
#define BIO_TYPE_CORE_TO_PROV (25 | BIO_KIND_SOURCE_SINK)
/* Indexes from BIO_get_new_index() start above this. */
#define BIO_TYPE_START 128

/* ---- Flags ------------------------------------------------------------ */

#define BIO_FL_READ 0x01
#define BIO_FL_WRITE 0x02
#define BIO_FL_IO_SPECIAL 0x04
#define BIO_FL_RWS (BIO_FL_READ | BIO_FL_WRITE | BIO_FL_IO_SPECIAL)
#define BIO_FL_SHOULD_RETRY 0x08
/* The low four bits: the retry state of the last operation. */
#define BIO_FL_RETRY_MASK 0x0F
#define BIO_FL_BASE64_NO_NL 0x100
#define BIO_FL_MEM_RDONLY 0x200
#define BIO_FL_NONCLEAR_RESET 0x400
#define BIO_FL_IN_EOF 0x800

/* ---- Callback operations ---------------------------------------------- */

#define BIO_OP_FREE 0x01
#define BIO_OP_READ 0x02
#define BIO_OP_WRITE 0x03
#define BIO_OP_PUTS 0x04
#define BIO_OP_GETS 0x05
#define BIO_OP_CTRL 0x06
/* Or-ed in for the call made after the operation. */
#define BIO_OP_RETURN 0x80

/* ---- Control commands ------------------------------------------------- */

#define BIO_CMD_RESET 1
#define BIO_CMD_EOF 2
#define BIO_CMD_INFO 3
#define BIO_CMD_SET 4
#define BIO_CMD_GET 5
#define BIO_CMD_PUSH 6
#define BIO_CMD_POP 7
#define BIO_CMD_GET_CLOSE 8
#define BIO_CMD_SET_CLOSE 9
#define BIO_CMD_PENDING 10
#define BIO_CMD_FLUSH 11
#define BIO_CMD_DUP 12
#define BIO_CMD_WPENDING 13
#define BIO_CMD_SET_CALLBACK 14
#define BIO_CMD_CONNECT 101
#define BIO_CMD_SET_NBIO 102
#define BIO_CMD_SET_FD 104
#define BIO_CMD_GET_FD 105
#define BIO_CMD_SET_FILE_PTR 106
#define BIO_CMD_GET_FILE_PTR 107
#define BIO_CMD_SET_FILENAME 108
#define BIO_CMD_SET_BUF_MEM 114
#define BIO_CMD_GET_BUF_MEM 115
#define BIO_CMD_SEEK 128
#define BIO_CMD_SET_EOF_RETURN 130
#define BIO_CMD_TELL 133
/* Filter and pair commands. */
#define BIO_CMD_PEEK 29
#define BIO_CMD_SET_PREFIX 79
#define BIO_CMD_SET_INDENT 80
#define BIO_CMD_GET_INDENT 81
#define BIO_CMD_SET_MD 111
#define BIO_CMD_GET_MD 112
#define BIO_CMD_GET_CIPHER_STATUS 113
#define BIO_CMD_GET_BUFF_NUM_LINES 116
#define BIO_CMD_SET_BUFF_SIZE 117
#define BIO_CMD_GET_MD_CTX 120
#define BIO_CMD_SET_BUFF_READ_DATA 122
#define BIO_CMD_GET_CIPHER_CTX 129
#define BIO_CMD_SET_WRITE_BUF_SIZE 136
#define BIO_CMD_GET_WRITE_BUF_SIZE 137
#define BIO_CMD_MAKE_BIO_PAIR 138
#define BIO_CMD_DESTROY_BIO_PAIR 139
#define BIO_CMD_GET_WRITE_GUARANTEE 140
#define BIO_CMD_GET_READ_REQUEST 141
#define BIO_CMD_SHUTDOWN_WR 142
#define BIO_CMD_NREAD0 143
#define BIO_CMD_NREAD 144
#define BIO_CMD_NWRITE0 145
#define BIO_CMD_NWRITE 146
#define BIO_CMD_RESET_READ_REQUEST 147
#define BIO_CMD_SET_MD_CTX 148
/* Network commands. */
#define BIO_CMD_GET_CALLBACK 15
#define BIO_CMD_SET_CONNECT 100
#define BIO_CMD_SET_ACCEPT 118
#define BIO_CMD_GET_CONNECT 123
#define BIO_CMD_GET_ACCEPT 124
#define BIO_CMD_SET_BIND_MODE 131
#define BIO_CMD_GET_BIND_MODE 132
#define BIO_CMD_SET_CONNECT_MODE 155
/* Datagram commands. */
#define BIO_CMD_DGRAM_CONNECT 31
#define BIO_CMD_DGRAM_SET_CONNECTED 32
#define BIO_CMD_DGRAM_SET_RECV_TIMEOUT 33
#define BIO_CMD_DGRAM_GET_RECV_TIMEOUT 34
#define BIO_CMD_DGRAM_SET_SEND_TIMEOUT 35
#define BIO_CMD_DGRAM_GET_SEND_TIMEOUT 36
#define BIO_CMD_DGRAM_GET_RECV_TIMER_EXP 37
#define BIO_CMD_DGRAM_GET_SEND_TIMER_EXP 38
#define BIO_CMD_DGRAM_MTU_DISCOVER 39
#define BIO_CMD_DGRAM_QUERY_MTU 40
#define BIO_CMD_DGRAM_GET_MTU 41
#define BIO_CMD_DGRAM_SET_MTU 42
#define BIO_CMD_DGRAM_MTU_EXCEEDED 43
#define BIO_CMD_DGRAM_SET_PEER 44
#define BIO_CMD_DGRAM_SET_NEXT_TIMEOUT 45
#define BIO_CMD_DGRAM_GET_PEER 46
#define BIO_CMD_DGRAM_GET_FALLBACK_MTU 47
#define BIO_CMD_DGRAM_SET_DONT_FRAG 48
#define BIO_CMD_DGRAM_GET_MTU_OVERHEAD 49
#define BIO_CMD_DGRAM_SET_PEEK_MODE 50
#define BIO_CMD_DGRAM_SET_PEEK_MODE_ALT 71

/* The stream owns (and releases) the file, descriptor or buffer it wraps. */
#define BIO_CLOSE_FLAG 0x01
#define BIO_NO_CLOSE_FLAG 0x00
/* File-stream bits of the number argument. Text mode is accepted and ignored. */
#define BIO_FILE_TEXT 0x10
#define BIO_FILE_READ 0x02
#define BIO_FILE_WRITE 0x04
#define BIO_FILE_APPEND 0x08

/* ---- Reasons (library 32) --------------------------------------------- */

#define BIO_R_ACCEPT_ERROR 100
#define BIO_R_BAD_FOPEN_MODE 101
#define BIO_R_LENGTH_TOO_LONG 102
#define BIO_R_CONNECT_ERROR 103
#define BIO_R_TRANSFER_ERROR 104
#define BIO_R_TRANSFER_TIMEOUT 105
#define BIO_R_GETHOSTBYNAME_ADDR_IS_NOT_AF_INET 107
#define BIO_R_NBIO_CONNECT_ERROR 110
#define BIO_R_NO_PORT_DEFINED 113
#define BIO_R_UNABLE_TO_BIND_SOCKET 117
#define BIO_R_UNABLE_TO_CREATE_SOCKET 118
#define BIO_R_UNABLE_TO_LISTEN_SOCKET 119
#define BIO_R_UNINITIALIZED 120
#define BIO_R_UNSUPPORTED_METHOD 121
#define BIO_R_WSASTARTUP 122
#define BIO_R_IN_USE 123
#define BIO_R_BROKEN_PIPE 124
#define BIO_R_INVALID_ARGUMENT 125
#define BIO_R_WRITE_TO_READ_ONLY_BIO 126
#define BIO_R_NO_SUCH_FILE 128
#define BIO_R_AMBIGUOUS_HOST_OR_SERVICE 129
#define BIO_R_MALFORMED_HOST_OR_SERVICE 130
#define BIO_R_UNSUPPORTED_PROTOCOL_FAMILY 131
#define BIO_R_GETSOCKNAME_ERROR 132
#define BIO_R_GETSOCKNAME_TRUNCATED_ADDRESS 133
#define BIO_R_GETTING_SOCKTYPE 134
#define BIO_R_INVALID_SOCKET 135
#define BIO_R_LISTEN_V6_ONLY 136
#define BIO_R_UNABLE_TO_KEEPALIVE 137
#define BIO_R_UNABLE_TO_NODELAY 138
#define BIO_R_UNABLE_TO_REUSEADDR 139
#define BIO_R_UNKNOWN_INFO_TYPE 140
#define BIO_R_ADDRINFO_ADDR_IS_NOT_AF_INET 141
#define BIO_R_LOOKUP_RETURNED_NOTHING 142
#define BIO_R_NO_ACCEPT_ADDR_OR_SERVICE_SPECIFIED 143
#define BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED 144
#define BIO_R_UNAVAILABLE_IP_FAMILY 145
#define BIO_R_UNSUPPORTED_IP_FAMILY 146
#define BIO_R_CONNECT_TIMEOUT 147

/* ---- Types ------------------------------------------------------------ */

typedef struct bio_method_st BIO_METH_TABLE;
#ifndef KVD_CORE_BIO_DEFINED
#define KVD_CORE_BIO_DEFINED
/* A stream handle that the core passes to providers. */
typedef struct kvd_core_bio_st KVD_CORE_BIO;
#endif

typedef long (*BIO_callback_fn)(BIO *b, int oper, const char *argp, int argi, long argl, long ret);
typedef long (*BIO_callback_fn_ex)(BIO *b, int oper, const char *argp, size_t len, int argi, long argl,
                                   int ret, size_t *processed);
typedef int BIO_info_cb(BIO *b, int state, int res);

/* ---- Objects ---------------------------------------------------------- */

/*
 * NULL on failure ("malloc failure", or "init fail" when the method's create
 * refused). The stream keeps a pointer to method, which must outlive it. The
 * caller owns one reference.
 */
KORVID_API BIO *BIO_new_ex(KVD_LIB_CTX *libctx, const BIO_METH_TABLE *method);
KORVID_API BIO *BIO_new(const BIO_METH_TABLE *method);
/* 1 when released or still referenced; 0 for NULL; a FREE callback's refusal (<= 0) is returned. */
KORVID_API int BIO_free(BIO *a);
/* BIO_free without a result. */
KORVID_API void BIO_vfree(BIO *a);
/* Frees along the chain, stopping after a stream that was still referenced elsewhere. */
KORVID_API void BIO_free_all(BIO *a);
/* Adds a reference, released by one more BIO_free; 1 on success. */
KORVID_API int BIO_up_ref(BIO *a);
/*
 * Plain accessors for method implementations: the stream's private pointer,
 * init and shutdown state, flags, callbacks and counters. The stream never
 * frees the data pointer or the callback argument.
 */

KORVID_API void BIO_set_data(BIO *a, void *ptr);
KORVID_API void *BIO_get_data(BIO *a);
KORVID_API void BIO_set_init(BIO *a, int init);
KORVID_API int BIO_get_init(BIO *a);
KORVID_API void BIO_set_shutdown(BIO *a, int shut);
KORVID_API int BIO_get_shutdown(BIO *a);
KORVID_API void BIO_set_flags(BIO *b, int flags);
KORVID_API void BIO_clear_flags(BIO *b, int flags);
KORVID_API int BIO_test_flags(const BIO *b, int flags);
KORVID_API BIO_callback_fn BIO_get_callback(const BIO *b);
KORVID_API void BIO_set_callback(BIO *b, BIO_callback_fn callback);
KORVID_API BIO_callback_fn_ex BIO_get_callback_ex(const BIO *b);
KORVID_API void BIO_set_callback_ex(BIO *b, BIO_callback_fn_ex callback);
KORVID_API char *BIO_get_callback_arg(const BIO *b);
KORVID_API void BIO_set_callback_arg(BIO *b, char *arg);
KORVID_API const char *BIO_method_name(const BIO *b);
KORVID_API int BIO_method_type(const BIO *b);
KORVID_API int BIO_get_retry_reason(BIO *bio);
KORVID_API void BIO_set_retry_reason(BIO *bio, int reason);
KORVID_API int BIO_set_ex_data(BIO *bio, int idx, void *data);
KORVID_API void *BIO_get_ex_data(const BIO *bio, int idx);
/* Bytes moved through this stream; 0 for NULL. */
KORVID_API uint64_t BIO_number_read(BIO *bio);
KORVID_API uint64_t BIO_number_written(BIO *bio);

#define BIO_get_ex_new_index(l, p, newf, dupf, freef)                                                        \
    CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, l, p, newf, dupf, freef)

/* ---- Retry state ------------------------------------------------------ */

#define BIO_get_flags(b) BIO_test_flags(b, ~(0x0))
#define BIO_get_retry_flags(b) BIO_test_flags(b, (BIO_FL_RWS | BIO_FL_SHOULD_RETRY))
#define BIO_clear_retry_flags(b) BIO_clear_flags(b, (BIO_FL_RWS | BIO_FL_SHOULD_RETRY))
#define BIO_set_retry_read(b) BIO_set_flags(b, (BIO_FL_READ | BIO_FL_SHOULD_RETRY))
#define BIO_set_retry_write(b) BIO_set_flags(b, (BIO_FL_WRITE | BIO_FL_SHOULD_RETRY))
#define BIO_set_retry_special(b) BIO_set_flags(b, (BIO_FL_IO_SPECIAL | BIO_FL_SHOULD_RETRY))
#define BIO_should_read(a) BIO_test_flags(a, BIO_FL_READ)
#define BIO_should_write(a) BIO_test_flags(a, BIO_FL_WRITE)
#define BIO_should_io_special(a) BIO_test_flags(a, BIO_FL_IO_SPECIAL)
#define BIO_retry_type(a) BIO_test_flags(a, BIO_FL_RWS)
#define BIO_should_retry(a) BIO_test_flags(a, BIO_FL_SHOULD_RETRY)

/* Ors the next stream's retry bits into b and copies its retry reason (for filters). */
KORVID_API void BIO_copy_next_retry(BIO *b);
/* The stream of the chain that really needs the retry; its reason goes to *reason if given. */
KORVID_API BIO *BIO_get_retry_BIO(BIO *bio, int *reason);

/* ---- Data ------------------------------------------------------------- */

/* 1 when bytes were read (count in *readbytes), else 0. */
KORVID_API int BIO_read_ex(BIO *b, void *data, size_t dlen, size_t *readbytes);
/* The count, or the stream's result (<= 0); 0 for a negative length. */
KORVID_API int BIO_read(BIO *b, void *data, int dlen);
/* 1 on success, also for a zero length on a stream. */
KORVID_API int BIO_write_ex(BIO *b, const void *data, size_t dlen, size_t *written);
/* The count, or the stream's result (<= 0); 0 for a length <= 0. */
KORVID_API int BIO_write(BIO *b, const void *data, int dlen);
/* The count written, or <= 0 (-2 when the stream has no puts). */
KORVID_API int BIO_puts(BIO *b, const char *buf);
/* One line of at most size - 1 bytes, terminated; -1 for a negative size. */
KORVID_API int BIO_gets(BIO *b, char *buf, int size);
/* Reads a byte at a time up to and including a newline; stores a terminated line. */
KORVID_API int BIO_get_line(BIO *bio, char *buf, int size);
/* The method's answer to cmd (meaning depends on cmd); -1 for NULL, -2 when the method has no ctrl. */
KORVID_API long BIO_ctrl(BIO *b, int cmd, long larg, void *parg);
KORVID_API long BIO_int_ctrl(BIO *b, int cmd, long larg, int iarg);
/* The pointer ctrl stored, when ctrl returned > 0; else NULL. */
KORVID_API void *BIO_ptr_ctrl(BIO *b, int cmd, long larg);
/* Only BIO_CMD_SET_CALLBACK, on a method that has callback_ctrl. */
KORVID_API long BIO_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp);
/* Bytes waiting to be read / written, as the BIO_pending and BIO_wpending commands answer. */
KORVID_API size_t BIO_ctrl_pending(BIO *b);
KORVID_API size_t BIO_ctrl_wpending(BIO *b);
/* Writes min(max(indent, 0), max) spaces; 1 on success. */
KORVID_API int BIO_indent(BIO *b, int indent, int max);

#define BIO_reset(b) BIO_ctrl(b, BIO_CMD_RESET, 0, NULL)
#define BIO_eof(b) BIO_ctrl(b, BIO_CMD_EOF, 0, NULL)
#define BIO_pending(b) BIO_ctrl(b, BIO_CMD_PENDING, 0, NULL)
#define BIO_wpending(b) BIO_ctrl(b, BIO_CMD_WPENDING, 0, NULL)
#define BIO_flush(b) BIO_ctrl(b, BIO_CMD_FLUSH, 0, NULL)
#define BIO_seek(b, ofs) BIO_ctrl(b, BIO_CMD_SEEK, ofs, NULL)
#define BIO_tell(b) BIO_ctrl(b, BIO_CMD_TELL, 0, NULL)
#define BIO_get_info(b, pp) BIO_ctrl(b, BIO_CMD_INFO, 0, (void *)(pp))
#define BIO_set_close(b, c) BIO_ctrl(b, BIO_CMD_SET_CLOSE, (c), NULL)
#define BIO_get_close(b) BIO_ctrl(b, BIO_CMD_GET_CLOSE, 0, NULL)
#define BIO_set_nbio(b, n) BIO_ctrl(b, BIO_CMD_SET_NBIO, (n), NULL)
#define BIO_do_connect(b) BIO_ctrl(b, BIO_CMD_CONNECT, 0, NULL)
/* Memory streams. */
#define BIO_get_mem_data(b, pp) BIO_ctrl(b, BIO_CMD_INFO, 0, (char *)(pp))
#define BIO_set_mem_buf(b, bm, c) BIO_ctrl(b, BIO_CMD_SET_BUF_MEM, c, (char *)(bm))
#define BIO_get_mem_ptr(b, pp) BIO_ctrl(b, BIO_CMD_GET_BUF_MEM, 0, (char *)(pp))
#define BIO_set_mem_eof_return(b, v) BIO_ctrl(b, BIO_CMD_SET_EOF_RETURN, v, NULL)
/* File streams. */
#define BIO_set_fp(b, fp, c) BIO_ctrl(b, BIO_CMD_SET_FILE_PTR, c, (char *)(fp))
#define BIO_get_fp(b, fpp) BIO_ctrl(b, BIO_CMD_GET_FILE_PTR, 0, (char *)(fpp))
#define BIO_read_filename(b, name)                                                                           \
    BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG | BIO_FILE_READ, (char *)(name))
#define BIO_write_filename(b, name)                                                                          \
    BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG | BIO_FILE_WRITE, (char *)(name))
#define BIO_append_filename(b, name)                                                                         \
    BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG | BIO_FILE_APPEND, (char *)(name))
#define BIO_rw_filename(b, name)                                                                             \
    BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG | BIO_FILE_READ | BIO_FILE_WRITE, (char *)(name))
/* Descriptor streams. */
#define BIO_set_fd(b, fd, c) BIO_int_ctrl(b, BIO_CMD_SET_FD, c, fd)
#define BIO_get_fd(b, c) BIO_ctrl(b, BIO_CMD_GET_FD, 0, (char *)(c))

/* ---- Chains ----------------------------------------------------------- */

/*
 * Appends bio to the end of b's chain and returns b (bio when b is NULL). The
 * chain takes over the caller's reference: BIO_free_all on the head frees it.
 */
KORVID_API BIO *BIO_push(BIO *b, BIO *bio);
/* Unlinks b from its chain and returns its former next stream; the caller owns b again. */
KORVID_API BIO *BIO_pop(BIO *b);
/* The next stream in the chain (borrowed); NULL at the end, or with "passed a null parameter" for NULL. */
KORVID_API BIO *BIO_next(BIO *b);
/* Links next after b without any control call or reference change (for filter methods). */
KORVID_API void BIO_set_next(BIO *b, BIO *next);
/* An exact type, or with a zero index the first stream with any of the kind bits. */
KORVID_API BIO *BIO_find_type(BIO *bio, int type);
/* A copy of the whole chain (new streams of the same methods), owned by the caller; or NULL. */
KORVID_API BIO *BIO_dup_chain(BIO *in);

/* ---- Method tables ---------------------------------------------------- */

/* The slots of a method table. */
typedef int (*BIO_meth_write_fn)(BIO *, const char *, int);
typedef int (*BIO_meth_write_ex_fn)(BIO *, const char *, size_t, size_t *);
typedef int (*BIO_meth_read_fn)(BIO *, char *, int);
typedef int (*BIO_meth_read_ex_fn)(BIO *, char *, size_t, size_t *);
typedef int (*BIO_meth_puts_fn)(BIO *, const char *);
typedef int (*BIO_meth_gets_fn)(BIO *, char *, int);
typedef long (*BIO_meth_ctrl_fn)(BIO *, int, long, void *);
typedef int (*BIO_meth_create_fn)(BIO *);
typedef long (*BIO_meth_callback_ctrl_fn)(BIO *, int, BIO_info_cb *);

/* 129, 130, ... (or -1); callers or kind bits into it. */
KORVID_API int BIO_get_new_index(void);
/*
 * An empty method table (name copied); NULL with "malloc failure". Free it
 * with BIO_meth_free after every stream made from it. The setters store the
 * function and return 1; the getters return what was stored.
 */
KORVID_API BIO_METH_TABLE *BIO_meth_new(int type, const char *name);
KORVID_API void BIO_meth_free(BIO_METH_TABLE *biom);
KORVID_API int BIO_meth_set_write(BIO_METH_TABLE *biom, int (*write)(BIO *, const char *, int));
KORVID_API int BIO_meth_set_write_ex(BIO_METH_TABLE *biom,
                                     int (*bwrite)(BIO *, const char *, size_t, size_t *));
KORVID_API int BIO_meth_set_read(BIO_METH_TABLE *biom, int (*read)(BIO *, char *, int));
KORVID_API int BIO_meth_set_read_ex(BIO_METH_TABLE *biom, int (*bread)(BIO *, char *, size_t, size_t *));
KORVID_API int BIO_meth_set_puts(BIO_METH_TABLE *biom, int (*puts)(BIO *, const char *));
KORVID_API int BIO_meth_set_gets(BIO_METH_TABLE *biom, int (*gets)(BIO *, char *, int));
KORVID_API int BIO_meth_set_ctrl(BIO_METH_TABLE *biom, long (*ctrl)(BIO *, int, long, void *));
KORVID_API int BIO_meth_set_create(BIO_METH_TABLE *biom, int (*create)(BIO *));
KORVID_API int BIO_meth_set_destroy(BIO_METH_TABLE *biom, int (*destroy)(BIO *));
KORVID_API int BIO_meth_set_callback_ctrl(BIO_METH_TABLE *biom,
                                          long (*callback_ctrl)(BIO *, int, BIO_info_cb *));
KORVID_API BIO_meth_write_fn BIO_meth_get_write(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_write_ex_fn BIO_meth_get_write_ex(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_read_fn BIO_meth_get_read(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_read_ex_fn BIO_meth_get_read_ex(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_puts_fn BIO_meth_get_puts(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_gets_fn BIO_meth_get_gets(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_ctrl_fn BIO_meth_get_ctrl(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_create_fn BIO_meth_get_create(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_create_fn BIO_meth_get_destroy(const BIO_METH_TABLE *biom);
KORVID_API BIO_meth_callback_ctrl_fn BIO_meth_get_callback_ctrl(const BIO_METH_TABLE *biom);

/* ---- Source/sink streams ---------------------------------------------- */

/* Static method tables for BIO_new: never freed. */
KORVID_API const BIO_METH_TABLE *BIO_s_mem(void);
KORVID_API const BIO_METH_TABLE *BIO_s_secmem(void);
KORVID_API const BIO_METH_TABLE *BIO_s_file(void);
KORVID_API const BIO_METH_TABLE *BIO_s_fd(void);
KORVID_API const BIO_METH_TABLE *BIO_s_null(void);
KORVID_API const BIO_METH_TABLE *BIO_s_log(void);
KORVID_API const BIO_METH_TABLE *BIO_s_core(void);

/* A read-only memory stream over the caller's bytes (which must outlive it); len < 0: strlen. */
KORVID_API BIO *BIO_new_mem_buf(const void *buf, int len);
/* Opens the file first; NULL with a system error and "no such file" or "system lib". */
KORVID_API BIO *BIO_new_file(const char *filename, const char *mode);
/* Wrap an open file or descriptor; BIO_CLOSE_FLAG closes it with the stream. NULL on failure. */
KORVID_API BIO *BIO_new_fp(FILE *stream, int close_flag);
KORVID_API BIO *BIO_new_fd(int fd, int close_flag);
/* 1 when result (0 or -1) came with an errno that a retry may cure. */
KORVID_API int BIO_fd_should_retry(int result);
KORVID_API int BIO_fd_non_fatal_error(int err);
/* A stream over a core stream handle, through the context's recorded core functions. */
KORVID_API BIO *BIO_new_from_core_bio(KVD_LIB_CTX *libctx, KVD_CORE_BIO *corebio);

/* ---- Filter streams and stream pairs ---------------------------------- */

/*
 * Static method tables. Filters sit in front of another stream (BIO_push);
 * without a next stream their reads and writes give 0. A base64 or cipher
 * filter used for writing must be flushed before the chain is freed.
 */
KORVID_API const BIO_METH_TABLE *BIO_f_null(void);
KORVID_API const BIO_METH_TABLE *BIO_f_buffer(void);
KORVID_API const BIO_METH_TABLE *BIO_f_linebuffer(void);
KORVID_API const BIO_METH_TABLE *BIO_f_readbuffer(void);
KORVID_API const BIO_METH_TABLE *BIO_f_prefix(void);
KORVID_API const BIO_METH_TABLE *BIO_f_nbio_test(void);
/*
 * Reading stops at the end of the data; input that is not base64 makes the
 * next read return -1 (no retry flags) with "decode error", and BIO_eof stays 0.
 */
KORVID_API const BIO_METH_TABLE *BIO_f_base64(void);
/*
 * Needs BIO_set_cipher. A decrypting filter checks the final block when the
 * input ends: BIO_get_cipher_status then gives 0 for a bad one (wrong key or
 * truncated data); an encrypting one writes its final block on BIO_flush.
 */
KORVID_API const BIO_METH_TABLE *BIO_f_cipher(void);
/* Sets up the cipher (enc 1 encrypts, 0 decrypts); 1 on success, else 0. */
struct evp_cipher_st; /* EVP_CIPHER of <korvid/evp.h> */
KORVID_API int BIO_set_cipher(BIO *b, const struct evp_cipher_st *cipher, const unsigned char *key,
                              const unsigned char *iv, int enc);
/* Needs a digest (BIO_set_md); BIO_gets then returns the digest of what passed. */
KORVID_API const BIO_METH_TABLE *BIO_f_md(void);
/* Each end writes into its own buffer and reads from its peer's; usable while paired. */
KORVID_API const BIO_METH_TABLE *BIO_s_bio(void);

/*
 * Two paired ends with the given buffer sizes (0: the default); 1 on success,
 * else 0 with both pointers NULL. Free each end with BIO_free.
 */
KORVID_API int BIO_new_bio_pair(BIO **bio1, size_t writebuf1, BIO **bio2, size_t writebuf2);
/* Free space in this end's buffer (0 when unpaired or shut for writing). */
KORVID_API size_t BIO_ctrl_get_write_guarantee(BIO *b);
/* The size the peer last wanted to read and could not get. */
KORVID_API size_t BIO_ctrl_get_read_request(BIO *b);
KORVID_API int BIO_ctrl_reset_read_request(BIO *b);
/*
 * Zero copy: *buf points into the ring buffer itself. nread0/nwrite0 report the
 * contiguous bytes readable or writable; nread/nwrite also consume or commit up
 * to num of them. -1 with retry flags (or 0 at end of data); -2 on an unpaired end.
 */
KORVID_API int BIO_nread0(BIO *bio, char **buf);
KORVID_API int BIO_nread(BIO *bio, char **buf, int num);
KORVID_API int BIO_nwrite0(BIO *bio, char **buf);
KORVID_API int BIO_nwrite(BIO *bio, char **buf, int num);

#define BIO_get_buffer_num_lines(b) BIO_ctrl(b, BIO_CMD_GET_BUFF_NUM_LINES, 0, NULL)
#define BIO_set_buffer_size(b, size) BIO_ctrl(b, BIO_CMD_SET_BUFF_SIZE, size, NULL)
#define BIO_set_read_buffer_size(b, size) BIO_int_ctrl(b, BIO_CMD_SET_BUFF_SIZE, size, 0)
#define BIO_set_write_buffer_size(b, size) BIO_int_ctrl(b, BIO_CMD_SET_BUFF_SIZE, size, 1)
#define BIO_set_buffer_read_data(b, buf, num) BIO_ctrl(b, BIO_CMD_SET_BUFF_READ_DATA, num, buf)
#define BIO_buffer_peek(b, s, l) BIO_ctrl(b, BIO_CMD_PEEK, (l), (s))
#define BIO_set_prefix(b, p) BIO_ctrl((b), BIO_CMD_SET_PREFIX, 0, (void *)(p))
#define BIO_set_indent(b, i) BIO_ctrl((b), BIO_CMD_SET_INDENT, (i), NULL)
#define BIO_get_indent(b) BIO_ctrl((b), BIO_CMD_GET_INDENT, 0, NULL)
#define BIO_get_cipher_status(b) BIO_ctrl(b, BIO_CMD_GET_CIPHER_STATUS, 0, NULL)
#define BIO_get_cipher_ctx(b, c_pp) BIO_ctrl(b, BIO_CMD_GET_CIPHER_CTX, 0, (void *)(c_pp))
#define BIO_set_md(b, md) BIO_ctrl(b, BIO_CMD_SET_MD, 0, (void *)(md))
#define BIO_get_md(b, mdp) BIO_ctrl(b, BIO_CMD_GET_MD, 0, (void *)(mdp))
#define BIO_get_md_ctx(b, mdcp) BIO_ctrl(b, BIO_CMD_GET_MD_CTX, 0, (void *)(mdcp))
#define BIO_set_md_ctx(b, mdcp) BIO_ctrl(b, BIO_CMD_SET_MD_CTX, 0, (void *)(mdcp))
#define BIO_set_write_buf_size(b, size) BIO_ctrl(b, BIO_CMD_SET_WRITE_BUF_SIZE, size, NULL)
#define BIO_get_write_buf_size(b, size) (size_t) BIO_ctrl(b, BIO_CMD_GET_WRITE_BUF_SIZE, size, NULL)
#define BIO_make_bio_pair(b1, b2) BIO_ctrl(b1, BIO_CMD_MAKE_BIO_PAIR, 0, b2)
#define BIO_destroy_bio_pair(b) BIO_ctrl(b, BIO_CMD_DESTROY_BIO_PAIR, 0, NULL)
#define BIO_shutdown_wr(b) BIO_ctrl(b, BIO_CMD_SHUTDOWN_WR, 0, NULL)
#define BIO_get_write_guarantee(b) (size_t) BIO_ctrl(b, BIO_CMD_GET_WRITE_GUARANTEE, 0, NULL)
#define BIO_get_read_request(b) (size_t) BIO_ctrl(b, BIO_CMD_GET_READ_REQUEST, 0, NULL)

/* ---- Network streams -------------------------------------------------- */

/* A socket address (IPv4, IPv6 or local path) and a list of resolved candidates. */
typedef union bio_addr_st BIO_ADDR;
typedef struct bio_addrinfo_st BIO_ADDRINFO;
typedef struct bio_connect_st BIO_CONNECT;

/* Socket options of BIO_socket, BIO_connect, BIO_listen and BIO_accept_ex. */
#define BIO_SOCK_REUSEADDR 0x01
#define BIO_SOCK_V6_ONLY 0x02
#define BIO_SOCK_KEEPALIVE 0x04
#define BIO_SOCK_NONBLOCK 0x08
#define BIO_SOCK_NODELAY 0x10
/* Family selectors of the connect and accept streams. */
#define BIO_FAMILY_IPV4 4
#define BIO_FAMILY_IPV6 6
#define BIO_FAMILY_IPANY 256
/* Lookup types and host/service parse priorities. */
#define BIO_LOOKUP_CLIENT 0
#define BIO_LOOKUP_SERVER 1
#define BIO_PARSE_PRIO_HOST 0
#define BIO_PARSE_PRIO_SERV 1
/* Retry reasons of the connect and accept streams. */
#define BIO_RR_CONNECT 0x02
#define BIO_RR_ACCEPT 0x03
#define BIO_SOCK_INFO_ADDRESS 0
union BIO_sock_info_u {
    BIO_ADDR *addr;
};

/* A zeroed address of no family; NULL with "malloc failure". */
KORVID_API BIO_ADDR *BIO_ADDR_new(void);
KORVID_API void BIO_ADDR_free(BIO_ADDR *ap);
KORVID_API void BIO_ADDR_clear(BIO_ADDR *ap);
/*
 * IPv4 takes 4 bytes, IPv6 16, a local address a path shorter than the
 * address holds ("length too long" otherwise); port in network order. 1 or 0.
 */
KORVID_API int BIO_ADDR_rawmake(BIO_ADDR *ap, int family, const void *where, size_t wherelen,
                                unsigned short port);
KORVID_API int BIO_ADDR_family(const BIO_ADDR *ap);
/* Copies the raw address (or path) to p when not NULL and its length to *l; 0 for no family. */
KORVID_API int BIO_ADDR_rawaddress(const BIO_ADDR *ap, void *p, size_t *l);
/* In network order; 0 for a local address. */
KORVID_API unsigned short BIO_ADDR_rawport(const BIO_ADDR *ap);
/* Owned texts (free with KORVID_free), or NULL with the resolver's error. */
KORVID_API char *BIO_ADDR_hostname_string(const BIO_ADDR *ap, int numeric);
KORVID_API char *BIO_ADDR_service_string(const BIO_ADDR *ap, int numeric);
KORVID_API char *BIO_ADDR_path_string(const BIO_ADDR *ap);
KORVID_API const BIO_ADDRINFO *BIO_ADDRINFO_next(const BIO_ADDRINFO *bai);
KORVID_API int BIO_ADDRINFO_family(const BIO_ADDRINFO *bai);
KORVID_API int BIO_ADDRINFO_socktype(const BIO_ADDRINFO *bai);
/* A zero protocol reads as TCP or UDP by socket type (0 for local addresses). */
KORVID_API int BIO_ADDRINFO_protocol(const BIO_ADDRINFO *bai);
/* Borrowed from the list. */
KORVID_API const BIO_ADDR *BIO_ADDRINFO_address(const BIO_ADDRINFO *bai);
KORVID_API void BIO_ADDRINFO_free(BIO_ADDRINFO *bai);
/*
 * Splits "host:service", "[v6 host]:service", or a bare text (a host or a
 * service by priority); an empty part or "*" gives NULL. Owned results; 1 or 0.
 */
KORVID_API int BIO_parse_hostserv(const char *hostserv, char **host, char **service, int hostserv_prio);
/* A list the caller frees with BIO_ADDRINFO_free; 1 on success, 0 with an error raised. */
KORVID_API int BIO_lookup_ex(const char *host, const char *service, int lookup_type, int family, int socktype,
                             int protocol, BIO_ADDRINFO **res);
KORVID_API int BIO_lookup(const char *host, const char *service, int lookup_type, int family, int socktype,
                          BIO_ADDRINFO **res);

/* Socket helpers. Failures raise a system error naming the call, then the stream library's reason. */
KORVID_API int BIO_sock_init(void);
/* The new socket, or -1. */
KORVID_API int BIO_socket(int domain, int socktype, int protocol, int options);
/* 1 connected; 0 failed, or still connecting without an error raised (BIO_sock_should_retry). */
KORVID_API int BIO_connect(int sock, const BIO_ADDR *addr, int options);
KORVID_API int BIO_bind(int sock, const BIO_ADDR *addr, int options);
KORVID_API int BIO_listen(int sock, const BIO_ADDR *addr, int options);
/* The accepted socket, or -1 (no error raised when a retry may succeed). */
KORVID_API int BIO_accept_ex(int accept_sock, BIO_ADDR *peer, int options);
KORVID_API int BIO_closesocket(int sock);
KORVID_API int BIO_sock_info(int sock, int type, union BIO_sock_info_u *info);
KORVID_API int BIO_socket_nbio(int fd, int mode);
KORVID_API int BIO_set_tcp_ndelay(int sock, int turn_on);
/* The socket's pending error (0 for none). */
KORVID_API int BIO_sock_error(int sock);
KORVID_API int BIO_socket_ioctl(int fd, long type, void *arg);
/* Waits until fd is readable (or writable) or max_time passes: 1 ready, 0 timed out, -1 error. */
KORVID_API int BIO_socket_wait(int fd, int for_read, time_t max_time);
KORVID_API int BIO_sock_should_retry(int i);
KORVID_API int BIO_sock_non_fatal_error(int error);
/* A listening socket for "host:port" (-1 on failure); bind_mode non-zero reuses the address. */
KORVID_API int BIO_get_accept_socket(char *host_port, int bind_mode);
/* Accepts; *ip_port (when given) gets an owned "host:port" of the peer. */
KORVID_API int BIO_accept(int sock, char **ip_port);

/*
 * Socket streams. Writes never raise SIGPIPE: a closed peer is a failed
 * write. The connect stream resolves and connects on BIO_do_connect or its
 * first read or write; a non-blocking one returns -1 with BIO_should_io_special
 * and retry reason BIO_RR_CONNECT until connected. The accept stream listens on
 * its first BIO_do_accept and then pushes a socket stream for each connection
 * after itself, which the caller takes with BIO_pop.
 */
KORVID_API const BIO_METH_TABLE *BIO_s_socket(void);
KORVID_API const BIO_METH_TABLE *BIO_s_connect(void);
KORVID_API const BIO_METH_TABLE *BIO_s_accept(void);
KORVID_API BIO *BIO_new_socket(int sock, int close_flag);
KORVID_API BIO *BIO_new_connect(const char *host_port);
KORVID_API BIO *BIO_new_accept(const char *host_port);
KORVID_API BIO_CONNECT *BIO_CONNECT_new(void);
KORVID_API void BIO_CONNECT_free(BIO_CONNECT *c);

#define BIO_set_conn_hostname(b, name) BIO_ctrl(b, BIO_CMD_SET_CONNECT, 0, (char *)(name))
#define BIO_set_conn_port(b, port) BIO_ctrl(b, BIO_CMD_SET_CONNECT, 1, (char *)(port))
#define BIO_set_conn_address(b, addr) BIO_ctrl(b, BIO_CMD_SET_CONNECT, 2, (char *)(addr))
#define BIO_set_conn_ip_family(b, f) BIO_int_ctrl(b, BIO_CMD_SET_CONNECT, 3, f)
#define BIO_get_conn_hostname(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_CONNECT, 0))
#define BIO_get_conn_port(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_CONNECT, 1))
#define BIO_get_conn_address(b) ((const BIO_ADDR *)BIO_ptr_ctrl(b, BIO_CMD_GET_CONNECT, 2))
#define BIO_get_conn_ip_family(b) BIO_ctrl(b, BIO_CMD_GET_CONNECT, 3, NULL)
#define BIO_set_conn_mode(b, n) BIO_ctrl(b, BIO_CMD_SET_CONNECT_MODE, (n), NULL)
#define BIO_set_accept_name(b, name) BIO_ctrl(b, BIO_CMD_SET_ACCEPT, 0, (char *)(name))
#define BIO_set_accept_port(b, port) BIO_ctrl(b, BIO_CMD_SET_ACCEPT, 1, (char *)(port))
#define BIO_set_nbio_accept(b, n) BIO_ctrl(b, BIO_CMD_SET_ACCEPT, 2, (n) ? (void *)"a" : NULL)
#define BIO_set_accept_bios(b, bio) BIO_ctrl(b, BIO_CMD_SET_ACCEPT, 3, (char *)(bio))
#define BIO_set_accept_ip_family(b, f) BIO_int_ctrl(b, BIO_CMD_SET_ACCEPT, 4, f)
#define BIO_get_accept_name(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_ACCEPT, 0))
#define BIO_get_accept_port(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_ACCEPT, 1))
#define BIO_get_peer_name(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_ACCEPT, 2))
#define BIO_get_peer_port(b) ((const char *)BIO_ptr_ctrl(b, BIO_CMD_GET_ACCEPT, 3))
#define BIO_get_accept_ip_family(b) BIO_ctrl(b, BIO_CMD_GET_ACCEPT, 4, NULL)
#define BIO_set_bind_mode(b, mode) BIO_ctrl(b, BIO_CMD_SET_BIND_MODE, mode, NULL)
#define BIO_get_bind_mode(b) BIO_ctrl(b, BIO_CMD_GET_BIND_MODE, 0, NULL)
#define BIO_BIND_NORMAL 0
#define BIO_BIND_REUSEADDR BIO_SOCK_REUSEADDR
#define BIO_do_accept(b) BIO_do_connect(b)

/*
 * Datagram streams: each read takes one datagram (and, unconnected, makes
 * its sender the peer); each write sends one to the peer. A deadline set with
 * BIO_dgram_set_next_timeout bounds the next reads.
 */
KORVID_API const BIO_METH_TABLE *BIO_s_datagram(void);
KORVID_API BIO *BIO_new_dgram(int fd, int close_flag);
/* As BIO_sock_non_fatal_error, without ENOTCONN. */
KORVID_API int BIO_dgram_non_fatal_error(int error);

#define BIO_ctrl_dgram_connect(b, peer) BIO_ctrl(b, BIO_CMD_DGRAM_CONNECT, 0, (char *)(peer))
#define BIO_ctrl_set_connected(b, peer) BIO_ctrl(b, BIO_CMD_DGRAM_SET_CONNECTED, 0, (char *)(peer))
#define BIO_dgram_recv_timedout(b) (int)BIO_ctrl(b, BIO_CMD_DGRAM_GET_RECV_TIMER_EXP, 0, NULL)
#define BIO_dgram_send_timedout(b) (int)BIO_ctrl(b, BIO_CMD_DGRAM_GET_SEND_TIMER_EXP, 0, NULL)
#define BIO_dgram_get_peer(b, peer) BIO_ctrl(b, BIO_CMD_DGRAM_GET_PEER, 0, (char *)(peer))
#define BIO_dgram_set_peer(b, peer) BIO_ctrl(b, BIO_CMD_DGRAM_SET_PEER, 0, (char *)(peer))
#define BIO_dgram_set_next_timeout(b, tv) BIO_ctrl(b, BIO_CMD_DGRAM_SET_NEXT_TIMEOUT, 0, (void *)(tv))
#define BIO_dgram_get_mtu_overhead(b) (unsigned int)BIO_ctrl((b), BIO_CMD_DGRAM_GET_MTU_OVERHEAD, 0, NULL)
#define BIO_dgram_get_fallback_mtu(b) BIO_ctrl((b), BIO_CMD_DGRAM_GET_FALLBACK_MTU, 0, NULL)
#define BIO_dgram_set_peek_mode(b, on) BIO_ctrl(b, BIO_CMD_DGRAM_SET_PEEK_MODE, (on), NULL)

/* ---- Waiting and connecting ------------------------------------------- */

/* 1 when ready or the nap ended before the deadline; 0 timeout, -1 error (both raised). */
KORVID_API int BIO_wait(BIO *bio, time_t max_time, unsigned int nap_milliseconds);
KORVID_API int BIO_do_connect_retry(BIO *bio, int timeout, int nap_milliseconds);

/* ---- Debugging and dumps ---------------------------------------------- */

/* Prints one line per call to the callback argument's stream, or to the standard error stream. */
KORVID_API long BIO_debug_callback_ex(BIO *bio, int oper, const char *argp, size_t len, int argi, long argl,
                                      int ret, size_t *processed);
KORVID_API long BIO_debug_callback(BIO *bio, int cmd, const char *argp, int argi, long argl, long ret);

/*
 * Hex dumps: one line per row of bytes, "%04x - " offset, the bytes in hex
 * (a '-' after the eighth), two spaces and the printable characters ('.' for
 * others). An indent (at most 64) shortens the rows. The characters written,
 * or -1 when the output failed.
 */
KORVID_API int BIO_dump_cb(int (*cb)(const void *data, size_t len, void *u), void *u, const void *s, int len);
KORVID_API int BIO_dump_indent_cb(int (*cb)(const void *data, size_t len, void *u), void *u, const void *s,
                                  int len, int indent);
KORVID_API int BIO_dump(BIO *b, const void *bytes, int len);
KORVID_API int BIO_dump_indent(BIO *b, const void *bytes, int len, int indent);
KORVID_API int BIO_dump_fp(FILE *fp, const void *s, int len);
KORVID_API int BIO_dump_indent_fp(FILE *fp, const void *s, int len, int indent);

/* ---- Formatted output ------------------------------------------------- */

/* Formats, then writes everything with one BIO_write: its result, or -1 when formatting failed. */
KORVID_API int BIO_printf(BIO *bio, const char *format, ...) __attribute__((format(printf, 2, 3)));
KORVID_API int BIO_vprintf(BIO *bio, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
/* Characters written without the terminator; -1 when truncated or formatting failed. Always terminates. */
KORVID_API int BIO_snprintf(char *buf, size_t n, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
KORVID_API int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

KORVID_END_DECLS

#endif
