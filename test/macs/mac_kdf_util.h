// SPDX-License-Identifier: Apache-2.0
/* Running MACs and KDFs through the public interface, for the MAC and KDF suites. */
#ifndef KORVID_TEST_MAC_KDF_UTIL_H
#define KORVID_TEST_MAC_KDF_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include <korvid/core_names.h>
#include <korvid/evp.h>
#include <korvid/params.h>

namespace kvd_test {

using Bytes = std::vector<uint8_t>;

/* A parameter list whose strings and buffers live as long as it does. */
class Params {
public:
    Params &str(const char *key, const std::string &v)
    {
        strings_.push_back(v);
        keys_.push_back({key, 's', strings_.size() - 1});
        return *this;
    }
    Params &oct(const char *key, const Bytes &v)
    {
        octets_.push_back(v);
        keys_.push_back({key, 'o', octets_.size() - 1});
        return *this;
    }
    Params &num(const char *key, uint64_t v)
    {
        nums_.push_back(v);
        keys_.push_back({key, 'u', nums_.size() - 1});
        return *this;
    }
    Params &integer(const char *key, int v)
    {
        ints_.push_back(v);
        keys_.push_back({key, 'i', ints_.size() - 1});
        return *this;
    }
    /* Valid until the next change. */
    KVD_PARAM *get()
    {
        built_.clear();
        for (auto &k : keys_) {
            switch (k.kind) {
            case 's':
                built_.push_back(KVD_PARAM_construct_utf8_string(k.key, strings_[k.index].data(), 0));
                break;
            case 'o':
                built_.push_back(KVD_PARAM_construct_octet_string(k.key, octets_[k.index].data(),
                                                                  octets_[k.index].size()));
                break;
            case 'u':
                built_.push_back(KVD_PARAM_construct_uint64(k.key, &nums_[k.index]));
                break;
            default:
                built_.push_back(KVD_PARAM_construct_int(k.key, &ints_[k.index]));
                break;
            }
        }
        built_.push_back(KVD_PARAM_construct_end());
        return built_.data();
    }

private:
    struct Key {
        const char *key;
        char kind;
        size_t index;
    };
    std::vector<Key> keys_;
    std::vector<std::string> strings_;
    std::vector<Bytes> octets_;
    std::vector<uint64_t> nums_;
    std::vector<int> ints_;
    std::vector<KVD_PARAM> built_;
};

Bytes bytes_of(const std::string &s);
/* An ACVP digest name ("SHA2-256", "SHA-1") in the library's spelling. */
std::string digest_name(const std::string &acvp);

/* MAC of msg under key; empty with a failure recorded when any step fails. */
Bytes mac(const char *name, Params params, const Bytes &key, const Bytes &msg);
/* Derived key of outlen bytes; empty when the derivation fails. */
Bytes kdf(const char *name, Params params, size_t outlen);
/* Whether the derivation fails, and the reason of the newest error it raised (0 when none). */
bool kdf_fails(const char *name, Params params, size_t outlen, int *reason = nullptr);

} // namespace kvd_test

#endif
