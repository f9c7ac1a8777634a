// The link's byte ring and its record queue: positions and wrap, the record format,
// the overflow queue, and one writer thread against one reader thread.
#include <gtest/gtest.h>

#include <process.h>
#include <string.h>

#include <vector>

#include "handler/record_queue.h"
#include "handler/ring_buffer.h"

namespace {

// Moves the write and read positions of an empty ring to `position`.
void MoveTo(CRingBuffer& ring, int position)
{
    // Writing and then skipping the same number of bytes advances both positions equally and
    // leaves the ring empty. The position must be from 1 to the capacity, because Write refuses a
    // length of 0. A failed ASSERT here returns from this helper only, not from the calling test.
    std::vector<unsigned char> filler(position, 0);
    ASSERT_TRUE(ring.Write(filler.data(), position));
    ASSERT_TRUE(ring.Skip(position));
}

TEST(RingBuffer, CapacityIsExactAndFullRingRefusesMore)
{
    CRingBuffer ring;
    // The array has one byte more than the capacity, 11 here. That spare byte lets a full ring be
    // told from an empty one, where the two positions are equal.
    ASSERT_TRUE(ring.Alloc(10));
    unsigned char bytes[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_TRUE(ring.Write(bytes, 10));
    EXPECT_EQ(0, ring.GetFree());
    EXPECT_EQ(10, ring.GetUsed());
    EXPECT_FALSE(ring.Write(bytes, 1));
    EXPECT_FALSE(ring.CommitWrite(1));
}

TEST(RingBuffer, WriteAcrossTheEndSplitsAndWraps)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(10));  // size 11
    // From position 8 in an array of 11, 'a' to 'c' land at 8, 9 and 10, and 'd' to 'f' at 0, 1
    // and 2. The write position ends at (8 + 6) % 11 = 3.
    MoveTo(ring, 8);
    const unsigned char in[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_TRUE(ring.Write(in, 6));
    EXPECT_EQ(6, ring.GetUsed());
    unsigned char out[6] = {};
    ASSERT_TRUE(ring.Read(out, 6, 0));  // peek: nothing moves
    EXPECT_EQ(0, memcmp(in, out, 6));
    EXPECT_EQ(6, ring.GetUsed());
    // A non-zero last argument consumes what was read, so the same bytes are now released.
    ASSERT_TRUE(ring.Read(out, 6, 1));
    EXPECT_EQ(0, ring.GetUsed());
    // Write position is now 3: a 7-byte piece fits in one piece, an 8-byte one wraps.
    EXPECT_NE(nullptr, ring.GetWritePtr(7));
    // The ring is empty, so free space is not the reason for the refusal: 3 + 8 = 11 reaches the
    // end of the array, while 3 + 7 = 10 stays below it.
    EXPECT_EQ(nullptr, ring.GetWritePtr(8));
}

TEST(RingBuffer, WritePointerNeverWraps)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(10));
    MoveTo(ring, 8);
    // All 10 bytes are free, yet the next calls depend on the unbroken run up to the end. 8 + 2 =
    // 10 is granted, and 8 + 3 = 11 is already refused.
    EXPECT_EQ(10, ring.GetFree());
    EXPECT_EQ(nullptr, ring.GetWritePtr(5));  // 8 + 5 passes the end of 11
    EXPECT_NE(nullptr, ring.GetWritePtr(2));
    EXPECT_EQ(nullptr, ring.GetWritePtr(3));  // would end exactly at the end
}

TEST(RingBuffer, RefusesBadArguments)
{
    CRingBuffer ring;
    EXPECT_FALSE(ring.Alloc(0));
    EXPECT_FALSE(ring.Alloc(-1));
    EXPECT_FALSE(ring.Alloc(CRingBuffer::kMaxCapacity + 1));  // its positions would overflow
    // A refused Alloc leaves an empty ring without an array, which reports neither used nor free
    // bytes and can still be allocated later, as below.
    EXPECT_EQ(0, ring.GetUsed());
    EXPECT_EQ(0, ring.GetFree());
    unsigned char b[4] = {};
    EXPECT_FALSE(ring.Write(b, 1));  // no array
    ASSERT_TRUE(ring.Alloc(4));
    EXPECT_FALSE(ring.Write(nullptr, 1));
    EXPECT_FALSE(ring.Write(b, 0));
    EXPECT_FALSE(ring.Read(b, 1, 1));  // nothing used
    EXPECT_FALSE(ring.Skip(1));
    EXPECT_FALSE(ring.CommitWrite(0));
    // The capacity is 4, so committing 5 bytes would move the write position past the free space.
    EXPECT_FALSE(ring.CommitWrite(5));
}

std::vector<unsigned char> Head(unsigned char mark)
{
    std::vector<unsigned char> head(LINK_PDU_HEAD_LEN, mark);
    return head;
}

TEST(RecordQueue, ReadsWithAndWithoutHeadStayInStep)
{
    // Records with and without head, read with and without a head buffer: the ring
    // must never treat body bytes as a record prefix.
    CRingBuffer ring;
    // The four records take 4127 + 23 + 4122 + 18 = 8290 bytes with a 12-byte prefix each and
    // heads of 4110, so none of them has to wait in the overflow queue.
    ASSERT_TRUE(ring.Alloc(40000));
    PendingStats stats;
    CRecordWriter writer(&ring, &stats, 0);
    std::vector<unsigned char> head = Head(0x5A);
    const char* bodies[] = {"first", "second-body", "", "fourth"};
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(head.data(), bodies[0], 5, 0, 1));
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, bodies[1], 11, 0, 2));
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(head.data(), bodies[2], 0, 0, 3));
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, bodies[3], 6, 0, 4));

    std::vector<unsigned char> headOut(LINK_PDU_HEAD_LEN);
    char body[64];
    struct Expect { bool withHeadBuffer; int headLen; int bodyLen; uint32_t seq; };
    // Record 1 was written with a head but is read without a head buffer, so its head is skipped
    // and reported as 0. Record 2 has no head, so the offered buffer changes nothing.
    const Expect expected[] = {{false, 0, 5, 1}, {true, 0, 11, 2}, {true, LINK_PDU_HEAD_LEN, 0, 3}, {true, 0, 6, 4}};
    for (const Expect& e : expected) {
        memset(body, 0, sizeof body);
        ReadOutcome got = ReadRingRecord(ring, e.withHeadBuffer ? headOut.data() : nullptr, body, sizeof body);
        ASSERT_EQ(READ_RECORD, got.status) << "seq " << e.seq;
        EXPECT_EQ(e.headLen, got.nHeadLen);
        EXPECT_EQ(e.bodyLen, got.nBodyLen);
        EXPECT_EQ(e.seq, got.ulSeq);
        EXPECT_EQ(0, memcmp(bodies[e.seq - 1], body, e.bodyLen));
        if (e.headLen) { EXPECT_EQ(0x5A, headOut[100]); }
    }
    EXPECT_EQ(READ_NONE, ReadRingRecord(ring, nullptr, body, sizeof body).status);
    // An exactly empty ring shows that the skipped head of record 1 was consumed too, with no
    // stray bytes left.
    EXPECT_EQ(0, ring.GetUsed());
}

TEST(RecordQueue, SmallBufferLeavesTheRecordQueued)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(1000));
    CRecordWriter writer(&ring, nullptr, 0);
    char body[16];
    // An empty ring gives READ_NONE even without a buffer, so a caller can tell it from a waiting
    // record that does not fit.
    EXPECT_EQ(READ_NONE, ReadRingRecord(ring, nullptr, nullptr, 0).status);  // nothing queued yet
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, "0123456789", 10, 0, 1));
    EXPECT_EQ(READ_TOO_SMALL, ReadRingRecord(ring, nullptr, nullptr, 0).status);
    ReadOutcome small = ReadRingRecord(ring, nullptr, body, 9);
    EXPECT_EQ(READ_TOO_SMALL, small.status);
    // The refused read still reports the body length, so a caller can bring a larger buffer. The
    // record stays in place, and the next read gets it with exactly 10 bytes.
    EXPECT_EQ(10, small.nBodyLen);
    ReadOutcome fits = ReadRingRecord(ring, nullptr, body, 10);
    ASSERT_EQ(READ_RECORD, fits.status);
    EXPECT_EQ(0, memcmp("0123456789", body, 10));
}

TEST(RecordQueue, InPlaceRecordIsCompletedByEnqueue)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(20000));
    CRecordWriter writer(&ring, nullptr, 0);
    unsigned char* head = nullptr;
    unsigned char* body = nullptr;
    // The two pointers lead into the ring itself. 100 is only an upper bound for the body, and the
    // real length of 8 is given when the record is enqueued.
    ASSERT_TRUE(writer.ReserveRecord(&head, LINK_PDU_HEAD_LEN, &body, 100));
    memset(head, 0x11, LINK_PDU_HEAD_LEN);
    memcpy(body, "in-place", 8);
    EXPECT_EQ(0, ring.GetUsed());  // nothing committed yet
    // The fourth argument tells the writer that head and body are already in their place in the
    // ring. Only this call makes the record visible to the reader.
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(head, body, 8, 1, 7));
    std::vector<unsigned char> headOut(LINK_PDU_HEAD_LEN);
    char out[100];
    ReadOutcome got = ReadRingRecord(ring, headOut.data(), out, sizeof out);
    ASSERT_EQ(READ_RECORD, got.status);
    EXPECT_EQ(7u, got.ulSeq);
    EXPECT_EQ(LINK_PDU_HEAD_LEN, got.nHeadLen);
    // Index 4109 is the last byte of the 4110-byte head, so a head cut short would be noticed.
    EXPECT_EQ(0x11, headOut[4109]);
    EXPECT_EQ(0, memcmp("in-place", out, 8));
    // A ring smaller than one record cannot be reserved at all.
    CRingBuffer tiny;
    ASSERT_TRUE(tiny.Alloc(2000));
    CRecordWriter tinyWriter(&tiny, nullptr, 0);
    EXPECT_FALSE(tinyWriter.ReserveRecord(&head, LINK_PDU_HEAD_LEN, &body, 100));
}

TEST(RecordQueue, OverflowKeepsOrderAndCountsEpisodes)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(100));
    PendingStats stats;
    CRecordWriter writer(&ring, &stats, 0);
    char body[40];
    for (uint32_t seq = 1; seq <= 6; ++seq) {
        // Each body is filled with a letter that follows from its sequence number, so the reading
        // loop can match content to number.
        memset(body, 'a' + seq, sizeof body);
        ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 40, 0, seq));
    }
    // Two fit (2 x 52 > 100: only one); the rest wait in order.
    EXPECT_EQ(1, stats.nOverflowCount);
    // One 52-byte record is in the ring and five wait, so the count is 5 and the bytes are 5 x 40
    // = 200. The 12-byte prefixes are not counted. Nothing has left the queue yet, so the maximum
    // equals the current bytes.
    EXPECT_EQ(static_cast<LONG>(writer.PendingSize()), stats.nPendingCount);
    EXPECT_EQ(40 * stats.nPendingCount, stats.nPendingBytes);
    EXPECT_EQ(stats.nPendingBytes, stats.nPendingMax);
    // An empty record queued behind them (e.g. a key change) is delivered after them.
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, nullptr, 0, 0, 7));
    uint32_t next = 1;
    char out[40];
    // Each round empties the ring and then refills it from the queue, where one 40-byte record
    // fits at a time. The limit of 20 rounds ends the loop if a record gets lost.
    for (int round = 0; round < 20 && next <= 7; ++round) {
        ReadOutcome got;
        while ((got = ReadRingRecord(ring, nullptr, out, sizeof out)).status == READ_RECORD) {
            EXPECT_EQ(next, got.ulSeq);
            if (got.nBodyLen) { EXPECT_EQ('a' + static_cast<int>(next), out[0]); }
            ++next;
        }
        ASSERT_TRUE(writer.FlushPending());
    }
    EXPECT_EQ(8u, next);
    EXPECT_TRUE(writer.PendingEmpty());
    EXPECT_EQ(0, stats.nPendingCount);
    EXPECT_EQ(0, stats.nPendingBytes);
    // A second episode counts again.
    for (uint32_t seq = 8; seq <= 10; ++seq) writer.EnqueueRecord(nullptr, body, 40, 0, seq);
    // The ring was empty again, so record 8 went straight in, record 9 opened a new episode and
    // record 10 joined it. The counter goes up per episode, not per waiting record.
    EXPECT_EQ(2, stats.nOverflowCount);
}

TEST(RecordQueue, ARecordIsAnnouncedWhenItEntersTheRing)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(60));
    CRecordWriter writer(&ring, nullptr, 0);
    char body[40] = {};
    // The last argument asks for an announcement. One record takes 52 of the 60 bytes, so each
    // later one must wait for a read and a flush.
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 40, 0, 1, 1));
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 40, 0, 2, 1));  // waits: the ring is full
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 40, 0, 3, 0));  // not to be announced
    // Record 2 also asked for an announcement, but the reader could not fetch it yet, so only
    // record 1 counts. Taking the number resets it to 0.
    EXPECT_EQ(1, writer.TakeAnnouncements());
    EXPECT_EQ(0, writer.TakeAnnouncements());
    ASSERT_EQ(READ_RECORD, ReadRingRecord(ring, nullptr, body, 40).status);
    ASSERT_TRUE(writer.FlushPending());
    EXPECT_EQ(1, writer.TakeAnnouncements());  // record 2, now readable
    ASSERT_EQ(READ_RECORD, ReadRingRecord(ring, nullptr, body, 40).status);
    ASSERT_TRUE(writer.FlushPending());
    EXPECT_EQ(0, writer.TakeAnnouncements());  // record 3 needs none
}

TEST(RecordQueue, OverflowQueueIsBounded)
{
    CRingBuffer ring;
    ASSERT_TRUE(ring.Alloc(100));
    PendingStats stats;
    // The third argument limits the waiting body bytes. 80 + 80 = 160 stays within 200, and a
    // third body would make 240. A limit of 0 does not forbid queueing, as the overflow test above
    // queues 200 bytes with it.
    CRecordWriter writer(&ring, &stats, 200);
    char body[80] = {};
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 80, 0, 1));  // ring
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 80, 0, 2));  // queue 80
    ASSERT_EQ(ENQUEUE_OK, writer.EnqueueRecord(nullptr, body, 80, 0, 3));  // queue 160
    EXPECT_EQ(ENQUEUE_QUEUE_FULL, writer.EnqueueRecord(nullptr, body, 80, 0, 4));
    // The refused record leaves the queue as it was, with records 2 and 3 still waiting.
    EXPECT_EQ(2, stats.nPendingCount);
}

TEST(RecordQueue, RingSizeRuleHoldsTwoWholeRecords)
{
    struct Row { int maxBody; int ring; };
    // The expected size is 20 bodies while that stays within 0x200000: 104857 x 20 = 2097140 does,
    // 104858 x 20 = 2097160 does not, so 4 bodies are used instead, 419432. Two whole records are
    // the lower bound and kMaxCapacity the upper one. For the last row, 4 bodies would not even
    // fit in an int.
    const Row rows[] = {
        {0, 0x200000}, {1000, 20000}, {51200, 1024000}, {104857, 2097140},
        {104858, 419432}, {200000, 800000},
        {100, 2 * (12 + 4110 + 100)},  // 20 x 100 could not hold one record with its head
        {0x10000000, CRingBuffer::kMaxCapacity}, {0x7FFFFFF0, CRingBuffer::kMaxCapacity},
    };
    for (const Row& row : rows) EXPECT_EQ(row.ring, LinkRingSizeFor(row.maxBody)) << row.maxBody;
}

// One writer thread, one reader thread, records of varying length with a checksum,
// through a small ring that wraps constantly and overflows.
struct StressShared {
    CRingBuffer ring;
    PendingStats stats;
    // Set once by the writer thread after its last record has entered the ring, and polled by the
    // reader.
    volatile LONG done = 0;
    int count = 0;
};

// The value depends on both the record and the position, so shifted bytes and bytes from a
// neighbouring record are noticed.
unsigned char Pattern(uint32_t seq, int i) { return static_cast<unsigned char>(seq * 31 + i * 7); }
// The product wraps at 32 bits, which scatters the lengths: 1 gives 2761 and 2 gives 226. The
// result is from 0 to 2999, so it fits the 3000-byte buffers on both sides.
int LengthOf(uint32_t seq) { return static_cast<int>((seq * 2654435761u) % 3000); }

// The record writer and its overflow queue live in this thread alone. Only the ring passes records
// to the other side, so the flushing has to happen here as well.
unsigned __stdcall StressWriter(void* argument)
{
    StressShared* shared = static_cast<StressShared*>(argument);
    CRecordWriter writer(&shared->ring, &shared->stats, 0);
    std::vector<unsigned char> head(LINK_PDU_HEAD_LEN);
    std::vector<unsigned char> body(3000);
    for (uint32_t seq = 1; seq <= static_cast<uint32_t>(shared->count); ++seq) {
        int length = LengthOf(seq);
        bool withHead = seq % 5 == 0;
        unsigned char* inHead = nullptr;
        unsigned char* inBody = nullptr;
        // Space in the ring is reserved only while nothing waits, because a record built there
        // would overtake the queued ones. If the reservation fails, the thread's own buffers are
        // used.
        bool inPlace = writer.PendingEmpty() && seq % 2 == 0 &&
                       writer.ReserveRecord(&inHead, withHead ? LINK_PDU_HEAD_LEN : 0, &inBody, 3000);
        // Head and body must come from the same place, since the single inPlace flag passed to
        // EnqueueRecord covers both.
        unsigned char* h = inPlace && withHead ? inHead : (withHead ? head.data() : nullptr);
        unsigned char* b = inPlace ? inBody : body.data();
        if (h) memset(h, static_cast<unsigned char>(seq), LINK_PDU_HEAD_LEN);
        for (int i = 0; i < length; ++i) b[i] = Pattern(seq, i);
        while (writer.EnqueueRecord(h, b, length, inPlace, seq) != ENQUEUE_OK) Sleep(1);
        if (seq % 64 == 0) writer.FlushPending();
    }
    // Waiting records are held by the local writer object and would be lost on return, so the
    // queue is emptied first. The sleep gives the reader time to make room.
    while (!writer.PendingEmpty()) {
        writer.FlushPending();
        Sleep(1);
    }
    InterlockedExchange(&shared->done, 1);
    return 0;
}

TEST(RecordQueue, OneWriterOneReaderLoseNothing)
{
    StressShared shared;
    shared.count = 20000;
    ASSERT_TRUE(shared.ring.Alloc(40000));
    // _beginthreadex returns 0 on failure, so the null check below is the right one. The count is
    // set and the ring allocated before the thread starts, because it uses both at once.
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, StressWriter, &shared, 0, nullptr));
    ASSERT_NE(nullptr, thread);
    std::vector<unsigned char> head(LINK_PDU_HEAD_LEN);
    std::vector<unsigned char> body(3000);
    uint32_t expected = 1;
    int bad = 0;
    while (expected <= static_cast<uint32_t>(shared.count) && bad == 0) {
        // Heads come with each fifth record and a head buffer with each third, so all four
        // combinations occur: 15 has both, 3 only the buffer, 5 only the head, and 1 neither.
        bool useHead = expected % 3 == 0;
        ReadOutcome got = ReadRingRecord(shared.ring, useHead ? head.data() : nullptr, body.data(), 3000);
        if (got.status == READ_NONE) {
            // The flag must be tested before the ring. It is set after the last record went in, so
            // an empty ring seen afterwards is final. In the other order a record could arrive
            // between the two tests.
            if (shared.done && shared.ring.GetUsed() == 0) break;
            SwitchToThread();
            continue;
        }
        ASSERT_EQ(READ_RECORD, got.status);
        if (got.ulSeq != expected || got.nBodyLen != LengthOf(expected)) ++bad;
        for (int i = 0; i < got.nBodyLen && !bad; ++i)
            if (body[i] != Pattern(expected, i)) ++bad;
        // Only multiples of 15 have both a head and a buffer for it. The writer filled the head
        // with the low byte of the sequence number, and its last byte is compared.
        if (useHead && expected % 5 == 0 && (got.nHeadLen != LINK_PDU_HEAD_LEN || head[4109] != static_cast<unsigned char>(expected)))
            ++bad;
        ASSERT_EQ(0, bad) << "record " << expected;
        ++expected;
    }
    // The thread uses the ring and counters on this stack frame, so it must have ended before the
    // overflow count is read and the frame goes away.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // After a complete run the next expected number is 20001. Leaving the loop early because
    // records were missing would give a smaller one.
    EXPECT_EQ(static_cast<uint32_t>(shared.count) + 1, expected);
    // Without a single overflow the run would have tested only the ring and not the queue behind
    // it.
    EXPECT_GT(shared.stats.nOverflowCount, 0);
}

}  // namespace
