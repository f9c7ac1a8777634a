// Byte ring with exactly one writer thread and one reader thread. Each side reads the
// other's position without a lock and moves only its own, with an interlocked
// operation, so neither thread ever waits for the other.
#pragma once

#include <windows.h>

class CRingBuffer {
public:
    // The largest capacity: the position arithmetic (size plus a position) stays within
    // 31 bits.
    static const int kMaxCapacity = 0x3FFFFFFF;

    CRingBuffer() = default;
    ~CRingBuffer() { Free(); }
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // All four fields 0 (the array, if any, is forgotten, not freed).
    void Clear();
    // A zeroed array for `capacity` bytes; 0 for a capacity of 0 or below, one above
    // kMaxCapacity, or no memory.
    int Alloc(int capacity);
    void Free();

    int GetUsed() const;
    int GetFree() const;
    int GetCapacity() const { return m_size > 0 ? static_cast<int>(m_size) - 1 : 0; }

    // Reader side. Copies `length` bytes from the read position (across the end when
    // needed); moves the read position only with `commit`. 0 when fewer are used.
    int Read(void* destination, int length, int commit);
    // Moves the read position by `length` used bytes.
    int Skip(int length);

    // Writer side. Copies and moves the write position; 0 when fewer bytes are free.
    int Write(const void* source, int length);
    // The address of the write position when `length` bytes are free there in one
    // piece (no wrap); else null. Nothing is committed.
    unsigned char* GetWritePtr(int length);
    // Moves the write position by `length` free bytes.
    int CommitWrite(int length);

private:
    LONG Load(const volatile LONG& position) const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&position), 0, 0); }
    static void Advance(volatile LONG& position, LONG by, LONG size);

    unsigned char* m_data = nullptr;
    LONG m_size = 0;
    volatile LONG m_read = 0;
    volatile LONG m_write = 0;
};

static_assert(sizeof(CRingBuffer) == 16, "CRingBuffer is four 32-bit fields");
