// SPDX-License-Identifier: Apache-2.0
/*
 * The built-in object table against its data file: names, encodings, holes,
 * the three sorted indexes, round trips between DER, dotted text and NIDs,
 * and registered identifiers checked against the RFCs that define them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <korvid/asn1.h>
#include <korvid/crypto.h>
#include <korvid/objects.h>

#include "crypto/internal/objects.h"
#include "obj_test_util.h"

namespace {

using obj_test::Row;

// Asks for numeric form only (last argument 1) and gives an empty string when OBJ_obj2txt returns
// 0 or less, so a comparison with a dotted OID then fails.
std::string dotted(const ASN1_OBJECT *o)
{
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof(buf), o, 1);
    return n > 0 ? std::string(buf) : std::string();
}

TEST(ObjTable, GeneratedFilesAreFreshAndRegistryClaimsHold)
{
    // Runs the generator in --check mode through the shell, using python3 and the source tree from
    // source_root, and passes only on exit status 0.
    std::string cmd = "python3 " + obj_test::source_root() + "/crypto/objects/gen_objects.py --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(ObjTable, MatchesDataFile)
{
    const std::vector<Row> rows = obj_test::load_rows();
    const kvd::ObjTable t = kvd::obj_builtin_table();
    // 1248 slots hold NIDs 0 to 1247.
    ASSERT_EQ(t.num_nid, 1248);

    std::map<int, const Row *> by_nid;
    for (const Row &r : rows)
        by_nid[r.nid] = &r;
    // This counts distinct NIDs, so 1248 - 1239 = 9 slots have no row; those are the nine holes
    // checked below.
    EXPECT_EQ(by_nid.size(), 1239u);

    std::set<int> holes;
    int encoded = 0;
    for (int nid = 0; nid < t.num_nid; nid++) {
        const ASN1_OBJECT *o = &t.objs[nid];
        auto it = by_nid.find(nid);
        // A hole is a zeroed slot with no short name and NID 0, and OBJ_nid2obj refuses it with
        // UNKNOWN_NID instead of returning the zeroed object.
        if (it == by_nid.end()) {
            holes.insert(nid);
            EXPECT_EQ(o->sn, nullptr);
            EXPECT_EQ(o->nid, 0);
            EXPECT_EQ(OBJ_nid2obj(nid), nullptr);
            EXPECT_EQ(obj_test::last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID));
            continue;
        }
        const Row &r = *it->second;
        SCOPED_TRACE(r.sn);
        EXPECT_EQ(o->nid, nid);
        EXPECT_EQ(o->flags, 0);
        EXPECT_STREQ(OBJ_nid2sn(nid), r.sn.c_str());
        EXPECT_STREQ(OBJ_nid2ln(nid), r.ln.c_str());
        EXPECT_EQ(OBJ_nid2obj(nid), o);
        // A row with a dotted OID must have content that prints back as that OID; any other row
        // has zero length and null data.
        if (r.dotted()) {
            encoded++;
            EXPECT_GT(o->length, 0);
            EXPECT_EQ(dotted(o), r.oid);
        } else {
            EXPECT_EQ(OBJ_length(o), 0u);
            EXPECT_EQ(OBJ_get0_data(o), nullptr);
        }
        // Every row must name a source for both its OID and its long name.
        EXPECT_FALSE(r.oid_source.empty());
        EXPECT_FALSE(r.ln_source.empty());
    }
    // 1104 of the 1239 named rows carry content, so 135 have none.
    EXPECT_EQ(encoded, 1104);
    EXPECT_EQ(holes, (std::set<int>{118, 124, 350, 511, 772, 774, 775, 1054, 1055}));
    // NID 0 is a real row named UNDEF, not a hole.
    EXPECT_STREQ(OBJ_nid2sn(NID_undef), "UNDEF");
    EXPECT_STREQ(OBJ_nid2ln(NID_undef), "undefined");
}

TEST(ObjTable, IndexesAreSortedAndComplete)
{
    const std::vector<Row> rows = obj_test::load_rows();
    const kvd::ObjTable t = kvd::obj_builtin_table();
    // The name indexes list all 1239 named NIDs. The OID index lists 1110: the 1104 objects with
    // content plus the 6 without, which are checked below.
    ASSERT_EQ(t.num_sn, 1239);
    ASSERT_EQ(t.num_ln, 1239);
    ASSERT_EQ(t.num_obj, 1110);

    // Multisets, so a NID that is listed twice or left out makes the equality fail.
    std::multiset<int> named, indexed;
    for (const Row &r : rows) {
        named.insert(r.nid);
        if (r.indexed())
            indexed.insert(r.nid);
    }

    // Checks one name index through a pointer to the ASN1_OBJECT field it sorts by. Neighbours
    // must be in strcmp order, and equal names are allowed.
    auto check_names = [&](const unsigned int *idx, int n, const char *ASN1_OBJECT::*field) {
        EXPECT_EQ(std::multiset<int>(idx, idx + n), named);
        for (int i = 1; i < n; i++) {
            EXPECT_LE(std::strcmp(t.objs[idx[i - 1]].*field, t.objs[idx[i]].*field), 0) << i;
        }
    };
    check_names(t.sn, t.num_sn, &ASN1_OBJECT::sn);
    check_names(t.ln, t.num_ln, &ASN1_OBJECT::ln);

    // Which rows belong to the OID index follows Row::indexed.
    EXPECT_EQ(std::multiset<int>(t.obj, t.obj + t.num_obj), indexed);
    for (int i = 1; i < t.num_obj; i++) {
        const ASN1_OBJECT *a = &t.objs[t.obj[i - 1]];
        const ASN1_OBJECT *b = &t.objs[t.obj[i]];
        // Order is by content length first, then by bytes, and two zero-length entries count as
        // ordered without reading data. For example, a 3-byte content sorts before any 5-byte
        // content whatever the bytes.
        bool ordered =
            a->length < b->length
            || (a->length == b->length && (a->length == 0 || std::memcmp(a->data, b->data, a->length) <= 0));
        EXPECT_TRUE(ordered) << a->sn << " before " << b->sn;
    }
    /* The six objects without content sit at the front. */
    std::set<int> front(t.obj, t.obj + 6);
    // Length 0 sorts lowest, so the objects without content lead, NID 0 among them.
    EXPECT_EQ(front, (std::set<int>{0, 181, 393, 404, 645, 646}));
    // The seventh entry is the first one with content.
    EXPECT_GT(t.objs[t.obj[6]].length, 0);
}

TEST(ObjTable, EveryObjectRoundTripsThroughDerTextAndNames)
{
    const std::vector<Row> rows = obj_test::load_rows();
    std::map<std::string, std::set<int>> nids_of_oid;
    std::map<std::string, int> sn_count;
    // sn_count finds short names used by more than one row. For those, sn2nid can return only one
    // NID, so their check is skipped, while every long name must map back.
    for (const Row &r : rows) {
        if (r.dotted())
            nids_of_oid[r.oid].insert(r.nid);
        sn_count[r.sn]++;
    }

    for (const Row &r : rows) {
        SCOPED_TRACE(r.sn);
        if (sn_count[r.sn] == 1) {
            EXPECT_EQ(OBJ_sn2nid(r.sn.c_str()), r.nid);
        }
        EXPECT_EQ(OBJ_ln2nid(r.ln.c_str()), r.nid);
        if (!r.dotted())
            continue;
        // One OID may belong to several rows, as 1.3 does to org and identified_organization, so
        // lookups from an OID only need to land on one of them.
        const std::set<int> &same = nids_of_oid[r.oid];

        /* Dotted text to object to NID. */
        ASN1_OBJECT *t = OBJ_txt2obj(r.oid.c_str(), 1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(same.count(OBJ_obj2nid(t)), 1u);
        // A known encoding from OBJ_txt2obj is the same pointer that OBJ_nid2obj returns.
        EXPECT_EQ(t, OBJ_nid2obj(OBJ_obj2nid(t))) << "a known encoding gives the shared object";

        /* Object to DER and back. */
        unsigned char *der = nullptr;
        // i2d_ASN1_OBJECT allocates der and returns its length. More than 2 means a tag, a length
        // byte and at least one content byte. der is released with KORVID_free at the end of the
        // loop.
        int len = i2d_ASN1_OBJECT(OBJ_nid2obj(r.nid), &der);
        ASSERT_GT(len, 2);
        EXPECT_EQ(der[0], 0x06);
        const unsigned char *p = der;
        ASN1_OBJECT *back = d2i_ASN1_OBJECT(nullptr, &p, len);
        // Decoding must consume exactly the encoded bytes.
        EXPECT_EQ(p, der + len);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(same.count(OBJ_obj2nid(back)), 1u);
        // The decoded object equals the row's object under OBJ_cmp, even when OBJ_obj2nid picks
        // another row sharing the OID.
        EXPECT_EQ(OBJ_cmp(back, OBJ_nid2obj(r.nid)), 0);
        EXPECT_EQ(dotted(back), r.oid);
        KORVID_free(der);
    }
    // This is the shared-OID case that the set lookups above allow for.
    EXPECT_EQ(nids_of_oid["1.3"], (std::set<int>{NID_org, NID_identified_organization}));
}

/*
 * Registered identifiers, each as the RFC that defines it writes it. Where
 * the RFC also prints DER (the DigestInfo prefixes of RFC 8017 section 9.2,
 * the AlgorithmIdentifiers of RFC 8410 and RFC 5480) the bytes are checked too.
 */
struct Known {
    // Each entry holds the NID constant and the expected short name and dotted OID, written as the
    // RFC prints them.
    int nid;
    const char *sn;
    const char *dotted;
    const char *der; /* tag, length and content, or "" */
};

// The der column is hex of the whole encoding, compared as text with obj_test::hex output; an
// empty string skips the DER check for that entry.
const Known known[] = {
    /* X.500 attribute types (RFC 4519, RFC 2985) */
    {NID_commonName, "CN", "2.5.4.3", "0603550403"},
    {NID_surname, "SN", "2.5.4.4", ""},
    {NID_serialNumber, "serialNumber", "2.5.4.5", ""},
    {NID_countryName, "C", "2.5.4.6", "0603550406"},
    {NID_localityName, "L", "2.5.4.7", ""},
    {NID_stateOrProvinceName, "ST", "2.5.4.8", ""},
    {NID_organizationName, "O", "2.5.4.10", ""},
    {NID_organizationalUnitName, "OU", "2.5.4.11", ""},
    {NID_givenName, "GN", "2.5.4.42", ""},
    {NID_domainComponent, "DC", "0.9.2342.19200300.100.1.25", ""},
    {NID_userId, "UID", "0.9.2342.19200300.100.1.1", ""},
    {NID_emailAddress, "emailAddress", "1.2.840.113549.1.9.1", ""},
    /* PKIX extensions and purposes (RFC 5280) */
    {NID_subjectKeyIdentifier, "subjectKeyIdentifier", "2.5.29.14", ""},
    {NID_keyUsage, "keyUsage", "2.5.29.15", ""},
    {NID_subjectAltName, "subjectAltName", "2.5.29.17", ""},
    {NID_basicConstraints, "basicConstraints", "2.5.29.19", ""},
    {NID_nameConstraints, "nameConstraints", "2.5.29.30", ""},
    {NID_crlDistributionPoints, "crlDistributionPoints", "2.5.29.31", ""},
    {NID_certificatePolicies, "certificatePolicies", "2.5.29.32", ""},
    {NID_authorityKeyIdentifier, "authorityKeyIdentifier", "2.5.29.35", ""},
    {NID_extendedKeyUsage, "extendedKeyUsage", "2.5.29.37", ""},
    {NID_authorityInfoAccess, "authorityInfoAccess", "1.3.6.1.5.5.7.1.1", ""},
    {NID_serverAuth, "serverAuth", "1.3.6.1.5.5.7.3.1", ""},
    {NID_OCSP, "OCSP", "1.3.6.1.5.5.7.48.1", ""},
    /* Digests (RFC 8017 section 9.2 DigestInfo prefixes, RFC 5754) */
    {NID_md5, "MD5", "1.2.840.113549.2.5", "06082A864886F70D0205"},
    {NID_sha1, "SHA1", "1.3.14.3.2.26", "06052B0E03021A"},
    {NID_sha224, "SHA224", "2.16.840.1.101.3.4.2.4", "0609608648016503040204"},
    {NID_sha256, "SHA256", "2.16.840.1.101.3.4.2.1", "0609608648016503040201"},
    {NID_sha384, "SHA384", "2.16.840.1.101.3.4.2.2", "0609608648016503040202"},
    {NID_sha512, "SHA512", "2.16.840.1.101.3.4.2.3", "0609608648016503040203"},
    {NID_sha512_224, "SHA512-224", "2.16.840.1.101.3.4.2.5", "0609608648016503040205"},
    {NID_sha512_256, "SHA512-256", "2.16.840.1.101.3.4.2.6", "0609608648016503040206"},
    {NID_sha3_256, "SHA3-256", "2.16.840.1.101.3.4.2.8", ""},
    /* Keys and signatures (RFC 8017, RFC 3279, RFC 5758, RFC 8410) */
    {NID_rsaEncryption, "rsaEncryption", "1.2.840.113549.1.1.1", "06092A864886F70D010101"},
    {NID_sha256WithRSAEncryption, "RSA-SHA256", "1.2.840.113549.1.1.11", ""},
    {NID_id_RSASSA_PSS, "RSASSA-PSS", "1.2.840.113549.1.1.10", ""},
    {NID_id_mgf1, "MGF1", "1.2.840.113549.1.1.8", ""},
    {NID_dsaWithSHA1, "DSA-SHA1", "1.2.840.10040.4.3", ""},
    {NID_id_ecPublicKey, "id-ecPublicKey", "1.2.840.10045.2.1", "06072A8648CE3D0201"},
    {NID_ecdsa_with_SHA256, "ecdsa-with-SHA256", "1.2.840.10045.4.3.2", ""},
    {NID_ecdsa_with_SHA384, "ecdsa-with-SHA384", "1.2.840.10045.4.3.3", ""},
    {NID_X25519, "X25519", "1.3.101.110", "06032B656E"},
    {NID_ED25519, "ED25519", "1.3.101.112", "06032B6570"},
    {NID_ED448, "ED448", "1.3.101.113", "06032B6571"},
    /* Named curves (RFC 5480, RFC 5639) */
    {NID_prime192v1, "prime192v1", "1.2.840.10045.3.1.1", ""},
    {NID_secp224r1, "secp224r1", "1.3.132.0.33", ""},
    {NID_prime256v1, "prime256v1", "1.2.840.10045.3.1.7", "06082A8648CE3D030107"},
    {NID_secp384r1, "secp384r1", "1.3.132.0.34", "06052B81040022"},
    {NID_secp521r1, "secp521r1", "1.3.132.0.35", "06052B81040023"},
    {NID_brainpoolP256r1, "brainpoolP256r1", "1.3.36.3.3.2.8.1.1.7", ""},
};

TEST(ObjTable, RegisteredIdentifiersMatchTheirRfcs)
{
    // Each entry is checked three ways: short name to NID, dotted text to NID, and NID back to
    // dotted text.
    for (const Known &k : known) {
        SCOPED_TRACE(k.sn);
        EXPECT_EQ(OBJ_sn2nid(k.sn), k.nid);
        EXPECT_EQ(OBJ_txt2nid(k.dotted), k.nid);
        EXPECT_EQ(dotted(OBJ_nid2obj(k.nid)), k.dotted);
        // Testing the first character tells entries with DER from the empty ones.
        if (*k.der != '\0') {
            unsigned char *der = nullptr;
            int len = i2d_ASN1_OBJECT(OBJ_nid2obj(k.nid), &der);
            ASSERT_GT(len, 0);
            EXPECT_EQ(obj_test::hex(der, len), k.der);
            KORVID_free(der);
        }
    }
}

TEST(ObjTable, NamesAreCaseSensitiveAndHolesUnknown)
{
    // txt2nid accepts a long name, a short name or the dotted form, but case-sensitively. 'cn'
    // therefore fails and, unlike the direct lookups below, queues UNKNOWN_OBJECT_NAME.
    EXPECT_EQ(OBJ_txt2nid("commonName"), NID_commonName);
    EXPECT_EQ(OBJ_txt2nid("CN"), NID_commonName);
    EXPECT_EQ(OBJ_txt2nid("2.5.4.3"), NID_commonName);
    EXPECT_EQ(OBJ_txt2nid("cn"), NID_undef);
    EXPECT_EQ(obj_test::last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_UNKNOWN_OBJECT_NAME));

    /* Lookups that merely find nothing queue no error. */
    EXPECT_EQ(OBJ_sn2nid("no such name"), NID_undef);
    EXPECT_EQ(OBJ_ln2nid("CN"), NID_undef);
    // Neither miss queues an error. ln2nid('CN') finds nothing because it searches long names
    // only.
    EXPECT_EQ(ERR_peek_error(), 0u);

    // A hole, a negative NID, one past the last slot and a far-out value all fail the same way.
    // The queue is cleared each time so last_error sees only this value's error.
    for (int nid : {118, -1, 1248, 100000}) {
        EXPECT_EQ(OBJ_nid2obj(nid), nullptr);
        EXPECT_EQ(obj_test::last_error(), std::make_pair(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID));
        EXPECT_EQ(OBJ_nid2sn(nid), nullptr);
        EXPECT_EQ(OBJ_nid2ln(nid), nullptr);
        ERR_clear_error();
    }
    // The reason strings are loaded first so ERR_reason_error_string has text to return.
    ASSERT_EQ(ERR_load_OBJ_strings(), 1);
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_UNKNOWN_NID)), "unknown nid");
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_OID_EXISTS)), "oid exists");
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, OBJ_R_UNKNOWN_OBJECT_NAME)),
                 "unknown object name");

    // NID_undef has a real object with no content. OBJ_obj2nid maps it, and also a null pointer,
    // to NID_undef.
    ASN1_OBJECT *undef = OBJ_nid2obj(NID_undef);
    ASSERT_NE(undef, nullptr);
    EXPECT_EQ(OBJ_length(undef), 0u);
    EXPECT_EQ(OBJ_obj2nid(undef), NID_undef);
    EXPECT_EQ(OBJ_obj2nid(nullptr), NID_undef);
}

} // namespace
