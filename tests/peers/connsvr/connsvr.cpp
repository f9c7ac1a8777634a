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
//   signature or identity is answered with STOP 8 or 14.  Steps, separated by
//   ',' (arguments after ':'):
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
#include <string>
#include <vector>

#include "../../support/api_bytes.h"
#include "../loopback_listener.h"
#include "cipher/cipher.h"

namespace {

enum Cmd {
    kNone = 0, kChgSkey = 1, kQueInfo = 2, kAuth = 3, kIdent = 4, kPlain = 5, kRelay = 6, kStop = 7,
    kSyn = 8, kSynAck = 9, kZevQueryRsp = 10, kZevVerifyReq = 11, kZevVerifyRsp = 12, kClose = 13
};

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

struct Pdu {
    int cmd = -1;
    int version = 0;
    std::string ext;   // the head after its 12-byte base
    std::string body;
};

class Connection {
  public:
    Connection(SOCKET s, const Options& o) : s_(s), o_(o) {}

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
    // false at the end of the stream or on a frame this server refuses
    bool read_pdu(Pdu* p) {
        std::string base;
        if (!read_n(&base, 12)) return false;
        int32_t hl = (int32_t)rd32(base, 4), bl = (int32_t)rd32(base, 8);
        if ((uint8_t)base[0] != 0x55 || hl < 12 || hl > 8192 || bl < 0 || bl > (1 << 20)) {
            say("error frame magic=%d headlen=%d bodylen=%d", (uint8_t)base[0], hl, bl);
            return false;
        }
        p->version = (uint8_t)base[1];
        p->cmd = (uint8_t)base[2];
        if (!read_n(&p->ext, (size_t)hl - 12) || !read_n(&p->body, (size_t)bl)) return false;
        return true;
    }
    // the message of a client body after its sequence number; false (and STOP
    // 11) for a body that does not open or a number out of order
    bool client_body(const Pdu& p, std::string* msg) {
        msg->clear();
        if (p.body.empty()) return true;
        std::string plain;
        if (!key_.open(p.body, &plain) || plain.size() < 4) {
            say("error body cmd=%d", p.cmd);
            return stop(11);
        }
        uint32_t seq = rd32(plain, 0);
        if (have_seq_ && seq != last_seq_ + 1) {
            say("error seq %u after %u", seq, last_seq_);
            return stop(11);
        }
        have_seq_ = true;
        last_seq_ = seq;
        *msg = plain.substr(4);
        return true;
    }

    // ---- the first PDU ----
    bool login() {
        Pdu p;
        if (!read_pdu(&p)) {
            say("error no login");
            return false;
        }
        const std::string& x = p.ext;
        int method = (int)rd32(x, 0);
        if (p.cmd == kAuth) {
            int service = (int)rd32(x, 4), type = (int)rd32(x, 8);
            std::string data = x.size() > 12 ? x.substr(12) : "";
            uint32_t uin = rd32(data, 0);
            std::string client_key;
            bool ok = false;
            if (type == 1 || type == 2) {
                size_t n1 = data.size() > 4 ? (uint8_t)data[4] : 0;
                std::string s1 = tea_open(data.substr(5, n1), o_.key, &ok);
                ok = ok && s1.size() >= 44 && rd32(s1, 40) == uin;
                if (ok) client_key = s1.substr(0, 16);
            } else if (type == 3) {
                size_t n = data.size() > 4 ? (uint8_t)data[4] : 0;
                std::string sig = data.substr(5, n);
                std::string inner = tea_open(sig.substr(8, rd16(sig, 6)), o_.key, &ok);
                ok = ok && inner.size() >= 46 && rd32(inner, 6) == uin && rd16(sig, 0) == 1;
                if (ok) client_key = inner.substr(30, 16);
            } else if (type == 4) {
                ok = true;
                client_key = o_.apkey;
                say("blob %u", rd32(data, 4));
            }
            if (ok && o_.uin && uin != o_.uin) ok = false;
            say("auth uin=%u type=%d method=%d service=%d %s", uin, type, method, service, ok ? "ok" : "bad");
            if (!ok) return stop(8);
            key_.set(client_key, method);
        } else if (p.cmd == kRelay) {
            int type = (int)rd32(x, 4), old_pos = (int)rd32(x, 8);
            size_t n = rd32(x, 12);
            Key k;
            k.set(o_.relaykey.empty() ? o_.skey : o_.relaykey, method);
            std::string ui;
            bool ok = n <= 64 && k.open(x.substr(16, n), &ui) && ui.size() == 24;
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
            bool ok = p.cmd == kSynAck && !p.ext.empty() && key_.open(p.ext.substr(1, (uint8_t)p.ext[0]), &got) &&
                      got == challenge;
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
            if (p.cmd != kZevVerifyReq || !key_.open(p.ext.substr(2, rd16(p.ext, 0)), &req)) {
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
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    unsigned short port = 0;
    SOCKET l = ListenOnLoopback(&port);
    if (l == INVALID_SOCKET) {
        say("error listen");
        return 1;
    }
    say("port %u", port);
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
