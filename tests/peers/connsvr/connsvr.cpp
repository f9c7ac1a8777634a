// connsvr: a test connection server on loopback.  It plays the server side
// of the PDU protocol and is scripted from its command line.  Frames are
// built and read here byte by byte from the protocol's tables (no metalib),
// bodies and secret head fields go through the cipher module.
//
//   connsvr [options]
//     --key K       the account's 16-byte game key (AUTH types 1-3 are sealed
//                   under it)                       default 0123456789ABCDEF
//     --apkey K     the key an AUTH of type 4 stands for (its blob carries none)
//     --skey K      the session key CHGSKEY hands out  default SESSIONKEY-01234
//     --relaykey K  the key RELAY is sealed under      default: --skey
//     --ident P:I   the identity IDENT hands out and RELAY must present
//                                                   default 7:IDENTIDENTIDENT1
//     --uin N       the account AUTH and RELAY must name (0: any)
//     --conns N     connections to serve before exiting (default 1; 0: until
//                   --life ends)
//     --life MS     the longest the server lives (default 60000)
//     --script S    the steps of each connection; '|' separates connections
//                   (the last script serves every later one)
//
//   Every connection begins by reading AUTH or RELAY and checking it; a bad
//   signature or identity is answered with STOP 8 or 14.  Every PDU read is
//   checked as a connection server checks it, and a fault is printed as one
//   "error ..." line before the server refuses:
//     - Version 10 to 14, the head laid out as at that version (the base has
//       no EncHeadLen at 10; newer fields are absent), HeadLen exactly the
//       extension's laid-out length, no count beyond its array: else the
//       connection is closed (bad version) or STOP 4;
//     - EncHeadLen (version 11 on) 4 with a body, 0 without: else STOP 4;
//     - the sequence number ahead of every body: the first of a connection
//       0 to 32767, each later one the previous plus 1 (modulo 2^32), so a
//       repeated or skipped number is refused: STOP 11;
//     - AUTH of types 1 and 2: both signature parts open, name the account,
//       carry a time within 300 s of the server's clock and the address the
//       connection comes from: else STOP 8.
//   Steps, separated by ',' (arguments after ':'):
//     syn[:R16]     SYN with a challenge; the next PDU must be SYNACK with it
//                   (else STOP 9)
//     queinfo:P:M:W QUEINFO         ident      IDENT
//     chgskey[:K]   CHGSKEY; the session key becomes the current key
//     stop:R        STOP with reason R, then the connection ends
//     game:TEXT     a game message  plain:TEXT  a PLAIN PDU
//     zevquery:HEX  ZEV query reply with these bytes sealed under the key
//     zevverify:HEX read a ZEV verification request (its bytes are printed),
//                   answer a verification reply with HEX
//     expect:C      read one PDU; it must have command C
//     echo[:quiet]  echo game messages until CLOSE or the end of the stream;
//                   quiet: no line per message, "echoed N" at the end, reads
//                   and replies batched (benchmarks)
//     drop          close the connection now     delay:MS   wait
//     raw:HEX       send bytes as they are       badmagic   a head with 0x54
//     oversize:N    a head announcing a body of N bytes, then some bytes
//     split:N       later sends go out in pieces of N bytes, 20 ms apart
//
//   Standard output: "port N" first, then one line per event ("auth ...",
//   "relay ...", "synack ok", "game seq=S len=L", "close", "zevverify HEX",
//   "stop R", "error ..."), each flushed.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../../support/api_bytes.h"
#include "../loopback_listener.h"
#include "cipher/cipher.h"

namespace {

enum Cmd {
    kNone = 0, kChgSkey = 1, kQueInfo = 2, kAuth = 3, kIdent = 4, kPlain = 5, kRelay = 6, kStop = 7,
    kSyn = 8, kSynAck = 9, kZevQueryRsp = 10, kZevVerifyReq = 11, kZevVerifyRsp = 12, kClose = 13,
    kClientAddr = 210
};

// How far a signature's time may lie from the server's clock, in seconds.
const int64_t kAuthWindow = 300;

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
}

using apibytes::be16;
using apibytes::be32;
using apibytes::rd16;
using apibytes::rd32;

std::string hex(const std::string& b) {
    static const char d[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : b) o += d[c >> 4], o += d[c & 15];
    return o;
}
std::string unhex(const std::string& h) {
    std::string o;
    for (size_t i = 0; i + 1 < h.size(); i += 2) o.push_back((char)strtol(h.substr(i, 2).c_str(), nullptr, 16));
    return o;
}
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t n = s.find(sep, at);
        out.push_back(s.substr(at, n == std::string::npos ? n : n - at));
        if (n == std::string::npos) return out;
        at = n + 1;
    }
}

// The current key of a connection and its method.
struct Key {
    int method = 0;
    std::string key;  // 16 bytes once set
    YAESKey aes{};
    void set(const std::string& k, int m) {
        key = k;
        method = m;
        yaes_set_key(&aes, (const unsigned char*)key.data(), 128);
    }
    bool encrypts() const { return key.size() == 16 && method >= 2 && method <= 4; }
    std::string seal(const std::string& p) const {
        if (!encrypts()) return p;
        std::vector<unsigned char> out(p.size() + 64);
        int len = (int)out.size();
        const unsigned char* in = (const unsigned char*)p.data();
        if (method == 2) ytea_salted_encrypt(in, (int)p.size(), (const unsigned char*)key.data(), out.data(), &len);
        else if (method == 3 && yaes_cbc_encrypt(in, (int)p.size(), &aes, out.data(), &len) != 0) len = 0;
        else if (method == 4 && yaes_salted_encrypt(in, (int)p.size(), &aes, out.data(), &len) != 0) len = 0;
        return std::string((char*)out.data(), len);
    }
    // false when the bytes do not open
    bool open(const std::string& c, std::string* p) const {
        if (!encrypts()) {
            *p = c;
            return true;
        }
        std::vector<unsigned char> out(c.size() + 16);
        int len = (int)out.size();
        const unsigned char* in = (const unsigned char*)c.data();
        bool ok = method == 2 ? ytea_salted_decrypt(in, (int)c.size(), (const unsigned char*)key.data(), out.data(), &len) != 0
                  : method == 3 ? yaes_cbc_decrypt(in, (int)c.size(), &aes, out.data(), &len) == 0
                                : yaes_salted_decrypt(in, (int)c.size(), &aes, out.data(), &len) == 0;
        if (ok) p->assign((char*)out.data(), len);
        return ok;
    }
};

std::string tea_open(const std::string& c, const std::string& key, bool* ok) {
    std::vector<unsigned char> out(c.size() + 16);
    int len = (int)out.size();
    *ok = c.size() >= 16 &&
          ytea_salted_decrypt((const unsigned char*)c.data(), (int)c.size(), (const unsigned char*)key.data(), out.data(),
                              &len) != 0;
    return *ok ? std::string((char*)out.data(), len) : std::string();
}

struct Options {
    std::string key = "0123456789ABCDEF";
    std::string apkey = "APKEY-0123456789";
    std::string skey = "SESSIONKEY-01234";
    std::string relaykey;
    int ident_pos = 7;
    std::string ident = "IDENTIDENTIDENT1";
    uint32_t uin = 0;
    int conns = 1;
    int life = 60000;
    std::vector<std::string> scripts{""};
};

// The fields of a head extension this server reads, as laid out at the PDU's
// version: fields newer than the version are absent (read as 0).
struct Ext {
    bool ok = true;     // false when a field runs past the head or a count past its array
    size_t used = 0;    // the laid-out length
    uint32_t method = 0, service = 0, type = 0, uin = 0, old_pos = 0;
    std::string sig, sig2;  // AUTH: the signature (two parts for types 1 and 2)
    std::string enc;        // the encrypted field of RELAY, SYNACK and the ZEV commands
};

class FieldReader {
  public:
    FieldReader(const std::string& s, int version) : s_(s), version_(version) {}
    uint32_t num(size_t width, int since = 10) {
        if (version_ < since) return 0;
        if (at_ + width > s_.size()) {
            ok_ = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v = v << 8 | (uint8_t)s_[at_++];
        return v;
    }
    std::string bytes(int64_t n, int64_t max) {
        if (n < 0 || n > max || at_ + (size_t)n > s_.size()) {
            ok_ = false;
            return "";
        }
        at_ += (size_t)n;
        return s_.substr(at_ - (size_t)n, (size_t)n);
    }
    bool ok() const { return ok_; }
    size_t at() const { return at_; }

  private:
    const std::string& s_;
    int version_;
    size_t at_ = 0;
    bool ok_ = true;
};

Ext lay_out(int cmd, int version, const std::string& x) {
    FieldReader w(x, version);
    Ext e;
    switch (cmd) {
    case kChgSkey:
        w.num(2);
        e.enc = w.bytes((int16_t)w.num(2), 128);
        break;
    case kQueInfo:
        w.num(4), w.num(4), w.num(4, 13);
        break;
    case kAuth:
        e.method = w.num(4, 11);
        e.service = w.num(4, 12);
        e.type = w.num(4);
        if (e.type >= 1 && e.type <= 4) e.uin = w.num(4);
        if (e.type == 1 || e.type == 2) {
            e.sig = w.bytes(w.num(1), 128);
            e.sig2 = w.bytes(w.num(1), 64);
        } else if (e.type == 3) {
            e.sig = w.bytes(w.num(1), 256);
        } else if (e.type == 4) {
            e.sig = w.bytes(w.num(4), 1024);
        }
        break;
    case kIdent:
        e.enc = w.bytes((int32_t)w.num(4), 64);
        break;
    case kRelay:
        e.method = w.num(4, 11);
        e.type = w.num(4);
        e.old_pos = w.num(4);
        e.enc = w.bytes((int32_t)w.num(4), 64);
        break;
    case kStop:
        w.num(4);
        break;
    case kSyn:
    case kSynAck:
        e.enc = w.bytes(w.num(1), 128);
        break;
    case kZevQueryRsp:
    case kZevVerifyReq:
    case kZevVerifyRsp:
        if (version >= 14) e.enc = w.bytes(w.num(2), 4096);
        break;
    case kClientAddr:
        if (version >= 14) w.num(4), w.num(4), w.num(2), w.bytes(128, 128);
        break;
    default:
        break;
    }
    e.ok = w.ok();
    e.used = w.at();
    return e;
}

struct Pdu {
    int cmd = -1;
    int version = 0;
    int enc_head_len = 0;
    Ext x;  // the extension
    std::string body;
};

std::string dotted(uint32_t a) {
    char t[16];
    snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return t;
}

class Connection {
  public:
    Connection(SOCKET s, const Options& o) : s_(s), o_(o) {
        sockaddr_in a{};
        int len = sizeof a;
        if (getpeername(s, (sockaddr*)&a, &len) == 0 && a.sin_family == AF_INET) peer_ = ntohl(a.sin_addr.s_addr);
    }

    void run(const std::string& script) {
        if (!login()) return;
        for (const std::string& step : split(script, ',')) {
            if (step.empty()) continue;
            if (!do_step(step)) return;
        }
        Sleep(200);  // let the last bytes go before the close
    }

  private:
    // ---- sending ----
    bool send_bytes(const std::string& b) {
        size_t at = 0;
        while (at < b.size()) {
            int n = (int)(b.size() - at);
            if (piece_ > 0 && n > piece_) n = piece_;
            int r = send(s_, b.data() + at, n, 0);
            if (r <= 0) return false;
            at += (size_t)r;
            if (piece_ > 0 && at < b.size()) Sleep(20);
        }
        return true;
    }
    bool send_pdu(int cmd, const std::string& ext, const std::string& body = "") {
        std::string f = std::string{char(0x55), char(14), char(cmd), 0} + be32(12 + (uint32_t)ext.size()) +
                        be32((uint32_t)body.size()) + ext + body;
        if (!batch_) return send_bytes(f);
        out_ += f;
        return out_.size() < 65536 || flush();
    }
    // The quiet echo batches: replies wait in out_ until the next read would block
    // (or 64 KiB gather), and reads take whatever the socket holds into in_.
    bool flush() {
        bool ok = send_bytes(out_);
        out_.clear();
        return ok;
    }
    bool stop(int reason) {
        say("stop %d", reason);
        send_pdu(kStop, be32((uint32_t)reason));
        if (batch_) flush();
        return false;
    }

    // ---- receiving ----
    bool read_n(std::string* out, size_t n) {
        out->clear();
        if (batch_) {
            while (in_.size() - in_at_ < n) {
                u_long ready = 0;
                if (!out_.empty() && (ioctlsocket(s_, FIONREAD, &ready) != 0 || ready == 0) && !flush())
                    return false;
                char buf[65536];
                int r = recv(s_, buf, sizeof buf, 0);
                if (r <= 0) return false;
                in_.erase(0, in_at_);
                in_at_ = 0;
                in_.append(buf, r);
            }
            out->assign(in_, in_at_, n);
            in_at_ += n;
            return true;
        }
        char buf[4096];
        while (out->size() < n) {
            int want = (int)std::min(sizeof buf, n - out->size());
            int r = recv(s_, buf, want, 0);
            if (r <= 0) return false;
            out->append(buf, r);
        }
        return true;
    }
    // false at the end of the stream or on a PDU this server refuses (then
    // refused_ is set and the refusal has gone out)
    bool read_pdu(Pdu* p) {
        std::string base, more;
        if (!read_n(&base, 2)) return false;
        const int version = (uint8_t)base[1];
        if ((uint8_t)base[0] == 0x55 && (version < 10 || version > 14)) {
            say("error version %d (accepted 10 to 14)", version);
            refused_ = true;
            return false;
        }
        // a base of version 10 has no EncHeadLen: 11 bytes
        const size_t base_len = version == 10 ? 11 : 12;
        if (!read_n(&more, base_len - 2)) return false;
        base += more;
        int32_t hl = (int32_t)rd32(base, base_len - 8), bl = (int32_t)rd32(base, base_len - 4);
        if ((uint8_t)base[0] != 0x55 || hl < (int32_t)base_len || hl > 8192 || bl < 0 || bl > (1 << 20)) {
            say("error frame magic=%d headlen=%d bodylen=%d", (uint8_t)base[0], hl, bl);
            refused_ = true;
            return false;
        }
        p->version = version;
        p->cmd = (uint8_t)base[2];
        p->enc_head_len = version == 10 ? 0 : (uint8_t)base[3];
        std::string ext;
        if (!read_n(&ext, (size_t)hl - base_len) || !read_n(&p->body, (size_t)bl)) return false;
        p->x = lay_out(p->cmd, version, ext);
        if (!p->x.ok) {
            say("error head cmd=%d version=%d: a count beyond its array or past HeadLen %d", p->cmd, version, hl);
            return refuse(4);
        }
        if (p->x.used != ext.size()) {
            say("error headlen %d cmd=%d version=%d: the head lays out to %d bytes", hl, p->cmd, version,
                (int)(base_len + p->x.used));
            return refuse(4);
        }
        if (version >= 11 && p->enc_head_len != (bl > 0 ? 4 : 0)) {
            say("error enchead %d cmd=%d bodylen=%d: 4 with a body, 0 without", p->enc_head_len, p->cmd, bl);
            return refuse(4);
        }
        return true;
    }
    bool refuse(int reason) {
        refused_ = true;
        return stop(reason);
    }
    // the message of a client body after its sequence number (a body of
    // version 10 carries none); false (and STOP 11) for a body that does not
    // open or a number out of order
    bool client_body(const Pdu& p, std::string* msg) {
        msg->clear();
        if (p.body.empty()) return true;
        std::string plain;
        if (!key_.open(p.body, &plain) || plain.size() < (size_t)p.enc_head_len) {
            say("error body cmd=%d", p.cmd);
            return refuse(11);
        }
        if (p.enc_head_len == 0) {
            *msg = plain;
            return true;
        }
        uint32_t seq = rd32(plain, 0);
        if (!have_seq_ && seq > 32767) {
            say("error seq %u first of the connection, above 32767", seq);
            return refuse(11);
        }
        if (have_seq_ && seq == last_seq_) {
            say("error seq %u repeated", seq);
            return refuse(11);
        }
        if (have_seq_ && seq != last_seq_ + 1) {
            say("error seq %u after %u", seq, last_seq_);
            return refuse(11);
        }
        have_seq_ = true;
        last_seq_ = seq;
        *msg = plain.substr(4);
        return true;
    }

    // The checks of an AUTH signature of type 1 or 2 beyond its key: both
    // parts name the account, carry a fresh time and the connection's address.
    bool check_game_sig(const std::string& s1, const std::string& s2, uint32_t uin) {
        // YRADozaSig: GameKey 16, bitmaps 20, ValidateBitmap, Uin, Time, UinFlag, ClientIP
        // YWZSigForS2: Type 1, ValidateBitmap, Uin, Time, CltIP
        if (s1.size() != 56 || s2.size() != 17) {
            say("error auth signature parts of %d and %d bytes (56 and 17 expected)", (int)s1.size(), (int)s2.size());
            return false;
        }
        if (rd32(s1, 40) != uin || rd32(s2, 5) != uin) {
            say("error auth signature names accounts %u and %u", rd32(s1, 40), rd32(s2, 5));
            return false;
        }
        const int64_t now = (int64_t)time(nullptr);
        for (uint32_t t : {rd32(s1, 44), rd32(s2, 9)}) {
            if (t + kAuthWindow < now || t > now + kAuthWindow) {
                say("error auth time %u is %lld s from the server's clock (window %lld s)", t, (long long)(t - now),
                    (long long)kAuthWindow);
                return false;
            }
        }
        for (uint32_t a : {rd32(s1, 52), rd32(s2, 13)}) {
            if (a != peer_) {
                say("error auth address %s, the connection comes from %s", dotted(a).c_str(), dotted(peer_).c_str());
                return false;
            }
        }
        return true;
    }

    // ---- the first PDU ----
    bool login() {
        Pdu p;
        if (!read_pdu(&p)) {
            if (!refused_) say("error no login");
            return false;
        }
        const Ext& x = p.x;
        int method = (int)x.method;
        if (p.cmd == kAuth) {
            int service = (int)x.service, type = (int)x.type;
            uint32_t uin = x.uin;
            std::string client_key;
            bool ok = false;
            if (type == 1 || type == 2) {
                bool ok2 = false;
                std::string s1 = tea_open(x.sig, o_.key, &ok), s2 = tea_open(x.sig2, o_.key, &ok2);
                if (!ok || !ok2) say("error auth signature does not open under the account's key");
                ok = ok && ok2 && check_game_sig(s1, s2, uin);
                if (ok) client_key = s1.substr(0, 16);
            } else if (type == 3) {
                const std::string& sig = x.sig;
                std::string inner = tea_open(sig.substr(std::min<size_t>(8, sig.size()), rd16(sig, 6)), o_.key, &ok);
                ok = ok && inner.size() >= 46 && rd32(inner, 6) == uin && rd16(sig, 0) == 1;
                if (ok) client_key = inner.substr(30, 16);
            } else if (type == 4) {
                ok = true;
                client_key = o_.apkey;
                say("blob %u", (unsigned)x.sig.size());
            }
            if (ok && o_.uin && uin != o_.uin) ok = false;
            say("auth uin=%u type=%d method=%d service=%d %s", uin, type, method, service, ok ? "ok" : "bad");
            if (!ok) return stop(8);
            key_.set(client_key, method);
        } else if (p.cmd == kRelay) {
            int type = (int)x.type, old_pos = (int)x.old_pos;
            Key k;
            k.set(o_.relaykey.empty() ? o_.skey : o_.relaykey, method);
            std::string ui;
            bool ok = k.open(x.enc, &ui) && ui.size() == 24;
            uint32_t uin = ok ? rd32(ui, 0) : 0;
            ok = ok && (int)rd32(ui, 4) == old_pos && old_pos == o_.ident_pos && ui.substr(8) == o_.ident &&
                 (!o_.uin || uin == o_.uin);
            say("relay uin=%u pos=%d type=%d method=%d %s", uin, old_pos, type, method, ok ? "ok" : "bad");
            if (!ok) return stop(14);
            key_ = k;
        } else {
            say("error first cmd=%d", p.cmd);
            return stop(8);
        }
        std::string msg;
        return client_body(p, &msg);
    }

    // ---- steps ----
    bool do_step(const std::string& step) {
        std::vector<std::string> a = split(step, ':');
        const std::string& op = a[0];
        auto arg = [&](size_t i, const std::string& d) { return i < a.size() ? a[i] : d; };
        if (op == "syn") {
            std::string challenge = arg(1, "RANDSTR-ABCDEFGH");
            std::string enc = key_.seal(challenge);
            if (!send_pdu(kSyn, std::string(1, (char)enc.size()) + enc)) return false;
            Pdu p;
            std::string msg, got;
            if (!read_pdu(&p) || !client_body(p, &msg)) return false;
            bool ok = p.cmd == kSynAck && key_.open(p.x.enc, &got) && got == challenge;
            say("synack %s", ok ? "ok" : "bad");
            return ok ? true : stop(9);
        }
        if (op == "queinfo")
            return send_pdu(kQueInfo, be32(atoi(arg(1, "1").c_str())) + be32(atoi(arg(2, "1").c_str())) +
                                          be32(atoi(arg(3, "0").c_str())));
        if (op == "ident") {
            std::string enc = key_.seal(be32((uint32_t)o_.ident_pos) + o_.ident);
            return send_pdu(kIdent, be32((uint32_t)enc.size()) + enc);
        }
        if (op == "chgskey") {
            std::string skey = arg(1, o_.skey);
            std::string enc = key_.seal(skey);
            bool ok = send_pdu(kChgSkey, be16(0) + be16((uint16_t)enc.size()) + enc);
            key_.set(skey, key_.method);
            return ok;
        }
        if (op == "stop") return stop(atoi(arg(1, "0").c_str()));
        if (op == "game") return send_pdu(kNone, "", key_.seal(arg(1, "")));
        if (op == "plain") return send_pdu(kPlain, "", arg(1, ""));
        if (op == "zevquery") {
            std::string enc = key_.seal(unhex(arg(1, "")));
            return send_pdu(kZevQueryRsp, be16((uint16_t)enc.size()) + enc);
        }
        if (op == "zevverify") {
            Pdu p;
            std::string msg, req;
            if (!read_pdu(&p) || !client_body(p, &msg)) return false;
            if (p.cmd != kZevVerifyReq || !key_.open(p.x.enc, &req)) {
                say("error zevverify cmd=%d", p.cmd);
                return false;
            }
            say("zevverify %s", hex(req).c_str());
            std::string enc = key_.seal(unhex(arg(1, "")));
            return send_pdu(kZevVerifyRsp, be16((uint16_t)enc.size()) + enc);
        }
        if (op == "expect") {
            Pdu p;
            std::string msg;
            if (!read_pdu(&p) || !client_body(p, &msg)) return false;
            say("got cmd=%d len=%d", p.cmd, (int)msg.size());
            return p.cmd == atoi(arg(1, "0").c_str());
        }
        if (op == "echo") {
            const bool quiet = arg(1, "") == "quiet";
            batch_ = quiet;
            long echoed = 0;
            Pdu p;
            std::string msg;
            while (read_pdu(&p)) {
                if (!client_body(p, &msg)) return false;
                if (p.cmd == kClose) {
                    if (quiet && !flush()) return false;
                    if (quiet) say("echoed %ld", echoed);
                    say("close");
                    return true;
                }
                if (p.cmd != kNone) {
                    say("pdu cmd=%d", p.cmd);
                    continue;
                }
                if (!quiet) say("game seq=%u len=%d", last_seq_, (int)msg.size());
                if (!send_pdu(kNone, "", key_.seal(msg))) return false;
                ++echoed;
            }
            if (refused_) return false;
            if (quiet) {
                flush();
                say("echoed %ld", echoed);
            }
            say("end");
            return false;
        }
        if (op == "drop") {
            say("drop");
            return false;
        }
        if (op == "delay") {
            Sleep(atoi(arg(1, "0").c_str()));
            return true;
        }
        if (op == "raw") return send_bytes(unhex(arg(1, "")));
        if (op == "badmagic") return send_bytes(std::string{char(0x54), char(14), 0, 0} + be32(12) + be32(0));
        if (op == "oversize") {
            int n = atoi(arg(1, "0").c_str());
            return send_bytes(std::string{char(0x55), char(14), char(kPlain), 0} + be32(12) + be32((uint32_t)n) +
                              std::string(std::min(n, 65536), 'o'));
        }
        if (op == "split") {
            piece_ = atoi(arg(1, "0").c_str());
            return true;
        }
        say("error step %s", op.c_str());
        return false;
    }

    SOCKET s_;
    const Options& o_;
    Key key_;
    uint32_t peer_ = 0;  // the address the connection comes from
    bool refused_ = false;
    bool have_seq_ = false;
    uint32_t last_seq_ = 0;
    int piece_ = 0;
    bool batch_ = false;
    std::string in_, out_;
    size_t in_at_ = 0;
};

DWORD WINAPI watchdog(void* p) {
    Sleep((DWORD)(uintptr_t)p);
    say("error life");
    ExitProcess(3);
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--key") o->key = v;
        else if (k == "--apkey") o->apkey = v;
        else if (k == "--skey") o->skey = v;
        else if (k == "--relaykey") o->relaykey = v;
        else if (k == "--uin") o->uin = (uint32_t)strtoul(v.c_str(), nullptr, 10);
        else if (k == "--conns") o->conns = atoi(v.c_str());
        else if (k == "--life") o->life = atoi(v.c_str());
        else if (k == "--script") o->scripts = split(v, '|');
        else if (k == "--ident") {
            size_t c = v.find(':');
            if (c == std::string::npos) return false;
            o->ident_pos = atoi(v.substr(0, c).c_str());
            o->ident = v.substr(c + 1);
        } else {
            return false;
        }
    }
    for (const std::string* k : {&o->key, &o->apkey, &o->skey, &o->ident})
        if (k->size() != 16) return false;
    return o->relaykey.empty() || o->relaykey.size() == 16;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "connsvr: bad arguments (see the source's head)\n");
        return 2;
    }
    CreateThread(nullptr, 0, watchdog, (void*)(uintptr_t)o.life, 0, nullptr);
    SOCKET l = StartLoopbackServer();
    if (l == INVALID_SOCKET) return 1;
    for (int n = 0; o.conns == 0 || n < o.conns; ++n) {
        SOCKET s = accept(l, nullptr, nullptr);
        if (s == INVALID_SOCKET) break;
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
        say("conn %d", n);
        Connection c(s, o);
        c.run(o.scripts[std::min((size_t)n, o.scripts.size() - 1)]);
        shutdown(s, SD_SEND);
        closesocket(s);
    }
    closesocket(l);
    WSACleanup();
    say("done");
    return 0;
}
