// The network device against loopback listeners in the test, and the vector
// device fanning records out by filter.
#include <gtest/gtest.h>

#include "ylog_test_util.h"
#include "ynet/ynet.h"

namespace {

// Sends log records through the network device to sockets the test itself holds on the loopback
// address, and compares what arrives. listen() opens the receiving end and returns its url,
// ylognet_init connects to it, and receive() or datagram() reads the bytes back. The listener
// therefore has to exist before the init, except where a failed connection is what is tested.
// TearDown finishes the device and closes the sockets before it shuts the network layer down.
struct Net : testing::Test {
  void SetUp() override {
    ynet_startup(2, 0);
    memset(&conf_, 0, sizeof conf_);
    memset(&st_, 0, sizeof st_);
    // -1 marks a device without a socket; TearDown finishes st_ even after a test that never
    // initialised it.
    st_.Socket = -1;
  }
  void TearDown() override {
    ylognet_fini(&st_);
    for (int s : {listener_, peer_})
      if (s >= 0) ynet_close(s);
    ynet_cleanup();
  }
  // a listener (tcp) or bound socket (udp) on a loopback port of its own
  std::string listen(const char* scheme) {
    // Port 0 lets the system pick a free port, which getsockname then reads back for the url.
    listener_ = ynet_listen((std::string(scheme) + "://127.0.0.1:0").c_str(), 4);
    EXPECT_GE(listener_, 0);
    struct sockaddr_in a;
    int len = sizeof a;
    getsockname(listener_, (struct sockaddr*)&a, &len);
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  std::string receive(int s, int want) {
    std::string got(want, '\0');
    int n = ynet_recvall(s, &got[0], want, 10000);
    // A failed read gives an empty string; a negative count handed to resize would turn into a
    // huge size.
    got.resize(n < 0 ? 0 : n);
    return got;
  }
  std::string datagram() {
    char buf[2048];
    int n = ynet_recv(listener_, buf, sizeof buf, 10000);
    return std::string(buf, n > 0 ? n : 0);
  }

  YLOGDevNet conf_;
  YLOGDevNetInst st_;
  int listener_ = -1, peer_ = -1;
};

TEST_F(Net, SendsPiecesGatheredToATcpListener) {
  snprintf(conf_.Url, sizeof conf_.Url, "%s", listen("tcp").c_str());
  ASSERT_EQ(0, ylognet_init(&st_, &conf_));
  // The configuration held 0 here; init writes the default back into it.
  EXPECT_EQ(10240000, conf_.BuffSize);
  peer_ = ynet_accept(listener_, nullptr, nullptr, 10000);
  ASSERT_GE(peer_, 0);
  YLOGPiece pieces[3] = {{"head|", 5}, {"body", 4}, {"|tail", 5}};
  EXPECT_EQ(14, ylognet_writev(&st_, pieces, 3));
  EXPECT_EQ(3, ylognet_write(&st_, "one", 3));
  // TCP keeps no record boundaries, so both writes arrive as one run of 14 + 3 = 17 bytes.
  EXPECT_EQ("head|body|tailone", receive(peer_, 17));
}

TEST_F(Net, OneDatagramPerRecordOverUdp) {
  snprintf(conf_.Url, sizeof conf_.Url, "%s", listen("udp").c_str());
  ASSERT_EQ(0, ylognet_init(&st_, &conf_));
  YLOGPiece pieces[2] = {{"abc", 3}, {"def", 3}};
  EXPECT_EQ(6, ylognet_writev(&st_, pieces, 2));
  EXPECT_EQ(2, ylognet_write(&st_, "gh", 2));
  EXPECT_EQ("abcdef", datagram());
  EXPECT_EQ("gh", datagram());
}

TEST_F(Net, ConnectFailuresAndBoundedReconnects) {
  std::string url = listen("tcp");
  ynet_close(listener_);  // nobody listens on the port now
  listener_ = -1;
  snprintf(conf_.Url, sizeof conf_.Url, "%s", url.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(YLOG_ERR_NET_CONNECT, ylognet_init(&st_, &conf_));
  EXPECT_EQ("connect net url " + url + " fail\n", testing::internal::GetCapturedStdout());
  conf_.Url[0] = '\0';
  testing::internal::CaptureStdout();
  EXPECT_EQ(YLOG_ERR_NET_CONNECT, ylognet_init(&st_, &conf_));
  testing::internal::GetCapturedStdout();

  // a device whose peer went away: every write fails, reconnecting at most
  // MaxRetry times in a row
  YLOGDevNetInst st;
  memset(&st, 0, sizeof st);
  YLOGDevNet conf = conf_;
  snprintf(conf.Url, sizeof conf.Url, "%s", url.c_str());
  conf.AutoReconnect = 1;
  conf.MaxRetry = 2;
  // The state is filled in by hand as disconnected, since init fails while nobody listens.
  st.Conf = &conf;
  st.Socket = -1;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(-1, ylognet_write(&st, "x", 1));
  EXPECT_EQ(2, st.Retries);
  conf.AutoReconnect = 0;
  conf.MaxRetry = 0;
  EXPECT_EQ(-1, ylognet_write(&st, "x", 1));
}

TEST_F(Net, ALostConnectionIsMadeAgainByTheNextWrite) {
  snprintf(conf_.Url, sizeof conf_.Url, "%s", listen("tcp").c_str());
  conf_.AutoReconnect = 1;
  conf_.MaxRetry = 1;
  ASSERT_EQ(0, ylognet_init(&st_, &conf_));
  peer_ = ynet_accept(listener_, nullptr, nullptr, 10000);
  ASSERT_GE(peer_, 0);
  EXPECT_EQ(5, ylognet_write(&st_, "first", 5));
  EXPECT_EQ("first", receive(peer_, 5));
  ynet_close(peer_);
  peer_ = -1;
  // the peer's reset reaches the device within a few writes
  int failed = 0;
  // A write after the peer has closed may still succeed locally, so the loop allows up to 200
  // tries 10 ms apart, about two seconds, for the failure to show.
  for (int i = 0; i < 200 && !failed; ++i) {
    if (ylognet_write(&st_, "lost", 4) < 0) failed = 1;
    Sleep(10);
  }
  ASSERT_EQ(1, failed);
  EXPECT_EQ(-1, st_.Socket);
  for (int round = 0; round < 3; ++round) {  // MaxRetry counts failures in a row only
    EXPECT_EQ(5, ylognet_write(&st_, "again", 5)) << round;
    peer_ = ynet_accept(listener_, nullptr, nullptr, 10000);
    ASSERT_GE(peer_, 0);
    EXPECT_EQ("again", receive(peer_, 5));
    // Closing the device's socket and storing -1 plays a lost connection at once; the next write
    // then has to connect before it can send.
    ynet_close(st_.Socket);
    st_.Socket = -1;
    ynet_close(peer_);
    peer_ = -1;
  }
}

TEST_F(Net, VectorSendsEachRecordToTheElementsItsFiltersPass) {
  LogDir dir;
  std::string url = listen("udp");
  YLOGDevVec* v = (YLOGDevVec*)calloc(1, sizeof(YLOGDevVec));
  v->Count = 2;
  YLOGDevElement* e = v->Elements;
  e[0].Type = YLOG_DEV_FILE;
  snprintf(e[0].Device.File.Pattern, YLOGFILE_PATTERN_LEN, "%s", (dir / "v.log").c_str());
  e[0].Device.File.Precision = 1;
  e[0].FilterVec.Count = 1;
  // Start 1 and Count 1 let only id 1 into the file. The network element keeps its zeroed filter
  // list, which passes both records.
  e[0].FilterVec.Filters[0].IDFilter = {1, 1, 0, 0, 0, 0};
  e[1].Type = YLOG_DEV_NET;
  snprintf(e[1].Device.Net.Url, YLOGNET_URL_LEN, "%s", url.c_str());
  YLOGDevVecInst* st = (YLOGDevVecInst*)calloc(1, sizeof(YLOGDevVecInst));
  ASSERT_EQ(0, ylogvec_init(st, v));
  // The result is the number of elements that took the record: id 2 reaches the network alone, id
  // 1 reaches both.
  EXPECT_EQ(1, ylogvec_write(st, 2, 0, "two", 3));
  EXPECT_EQ(2, ylogvec_write(st, 1, 0, "one", 3));
  EXPECT_EQ("two", datagram());
  EXPECT_EQ("one", datagram());
  // The vector is finished first so that its file is closed when the text is read.
  ylogvec_fini(st);
  EXPECT_EQ("one", lwtest::ReadFileText(dir / "v.log"));

  e[1].Type = 7;  // unknown element type: the file element is finished again
  EXPECT_EQ(-1, ylogvec_init(st, v));
  EXPECT_EQ(0, st->Count);
  YLOGDevAnyInst any;
  YLOGDevAny conf;
  memset(&conf, 0, sizeof conf);
  conf.Type = 5;
  EXPECT_EQ(-1, ylogany_init(&any, &conf));
  free(st);
  free(v);
}

}  // namespace
