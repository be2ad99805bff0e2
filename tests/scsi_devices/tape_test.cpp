// Sequential-access tape: records, filemarks, positioning, the image file
// and tape motion timing.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sequential_tape.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

// Drives a simulated sequential tape through its command blocks and checks status, data, sense,
// position, image file bytes and motion times. The TapeTest helpers share one tape and its
// position, so the order of calls in a test is the movement of the tape, and writing anywhere but
// at the end cuts off what follows. Filemarks, end of data and wrong record lengths come back as
// CHECK CONDITION, with the details in sense data that is fetched before the next tape command.
// TapeSpaceTest adds a fixed layout of records and filemarks for the positioning tests.
constexpr std::uint32_t kBlock = SequentialTape::kFixedBlockLength;
// Larger than the records read back with it, so readRecord gets them whole; SILI keeps the shorter
// length from being reported.
constexpr std::uint32_t kLargeRead = 0x10000;

// A record whose first byte names it, so a read shows where the tape was.
Bytes tagged(std::uint8_t tag, std::size_t size)
{
    Bytes b = pattern(size, tag);
    // The size must be at least 1. A one-byte record consists of the tag alone.
    b[0] = tag;
    return b;
}

class TapeTest : public ::testing::Test {
protected:
    std::filesystem::path image() const { return dir.file("tape.img"); }

    // Writes one variable-length record at the current position. A failed ASSERT here returns from
    // the helper only; the calling test goes on.
    void write(const Bytes& record)
    {
        ASSERT_EQ(run(*tape, cdb::tapeWrite(false, static_cast<std::uint32_t>(record.size())), record).status,
                  status::kGood);
    }
    void filemarks(std::uint32_t n) { ASSERT_EQ(run(*tape, cdb::writeFilemarks(n)).status, status::kGood); }
    void rewind() { ASSERT_EQ(run(*tape, cdb::rewind()).status, status::kGood); }

    // Reads one record in variable mode and returns it (SILI set).
    Outcome readRecord() { return run(*tape, cdb::tapeRead(false, kLargeRead, true)); }

    void expectSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
    {
        // The qualifier is needed because this member hides the free function of the same name.
        test::expectSense(*tape, key, asc, ascq);
    }

    // Declared before the tape because image() uses it in the tape's initializer, and destroyed
    // after it for the same reason of order.
    TempDir dir;
    // Held by pointer so that a test can close the tape with reset() and open the same image
    // again.
    std::unique_ptr<SequentialTape> tape = std::make_unique<SequentialTape>(image());
};

TEST_F(TapeTest, BlankTapeReportsEndOfData)
{
    EXPECT_EQ(run(*tape, cdb::testUnitReady()).status, status::kGood);
    const Outcome o = readRecord();
    EXPECT_EQ(o.status, status::kCheckCondition);
    EXPECT_EQ(o.transaction.length, 0u);
    const SenseData s = requestSense(*tape);
    EXPECT_EQ(s.key, sense_key::kBlankCheck);
    EXPECT_EQ(s.asc, 0x00);
    EXPECT_EQ(s.ascq, 0x05);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.information, kLargeRead) << "residue: nothing read";
}

TEST_F(TapeTest, VariableRecordsAndFilemarksRoundTrip)
{
    const Bytes r0 = tagged(0, 100), r1 = tagged(1, 2000), r2 = tagged(2, 1), r3 = tagged(3, 512);
    write(r0);
    write(r1);
    write(r2);
    filemarks(1);
    write(r3);
    filemarks(2);
    rewind();

    // Asking for exactly the record's length avoids a length mismatch, so these reads end GOOD
    // even without SILI.
    for (const Bytes* r : {&r0, &r1, &r2}) {
        const Outcome o = run(*tape, cdb::tapeRead(false, static_cast<std::uint32_t>(r->size())));
        EXPECT_EQ(o.status, status::kGood);
        EXPECT_EQ(o.data(), *r);
    }
    // The filemark ends the read with no data and is passed over.
    const Outcome mark = readRecord();
    EXPECT_EQ(mark.status, status::kCheckCondition);
    EXPECT_EQ(mark.transaction.length, 0u);
    const SenseData s = requestSense(*tape);
    EXPECT_EQ(s.key, sense_key::kNoSense);
    EXPECT_EQ(s.asc, 0x00);
    EXPECT_EQ(s.ascq, 0x01);
    EXPECT_TRUE(s.filemark);
    EXPECT_TRUE(s.valid);
    // No byte was moved, so the residue is the whole request.
    EXPECT_EQ(s.information, kLargeRead);

    // Getting r3 shows the tape stands behind the filemark. The two marks written together are
    // then reported one per read, and only after both comes end of data.
    EXPECT_EQ(readRecord().data(), r3);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    EXPECT_TRUE(requestSense(*tape).filemark);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    EXPECT_TRUE(requestSense(*tape).filemark);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);
}

TEST_F(TapeTest, FixedBlockModeReadsUpToAFilemark)
{
    const Bytes data = pattern(3 * kBlock, 20);
    // One fixed write of three blocks makes three records, not one of 1536 bytes; the variable
    // read of 512 bytes below would otherwise report a longer record.
    ASSERT_EQ(run(*tape, cdb::tapeWrite(true, 3), data).status, status::kGood);
    filemarks(1);
    ASSERT_EQ(run(*tape, cdb::tapeWrite(true, 1), pattern(kBlock, 21)).status, status::kGood);
    rewind();

    // Three 512-byte records were written.
    EXPECT_EQ(run(*tape, cdb::tapeRead(false, kBlock)).data(), Bytes(data.begin(), data.begin() + kBlock));
    rewind();

    // Five blocks asked: three come, then the filemark with a residue of two.
    const Outcome o = run(*tape, cdb::tapeRead(true, 5));
    EXPECT_EQ(o.status, status::kCheckCondition);
    EXPECT_EQ(o.data(), data);
    const SenseData s = requestSense(*tape);
    EXPECT_TRUE(s.filemark);
    EXPECT_EQ(s.information, 2u);

    // Positioned past the filemark: one block left, then end of data.
    const Outcome rest = run(*tape, cdb::tapeRead(true, 4));
    EXPECT_EQ(rest.status, status::kCheckCondition);
    EXPECT_EQ(rest.data(), pattern(kBlock, 21));
    const SenseData end = requestSense(*tape);
    EXPECT_EQ(end.key, sense_key::kBlankCheck);
    EXPECT_EQ(end.ascq, 0x05);
    EXPECT_EQ(end.information, 3u);
}

TEST_F(TapeTest, FixedBlockReadOfOtherRecordLengthsIsIncorrectLength)
{
    write(tagged(0, 1000));
    write(tagged(1, kBlock));
    rewind();
    // The first record has 1000 bytes rather than 512, so the read stops before moving any data
    // and both requested blocks remain as residue.
    const Outcome o = run(*tape, cdb::tapeRead(true, 2));
    EXPECT_EQ(o.status, status::kCheckCondition);
    EXPECT_EQ(o.transaction.length, 0u);
    const SenseData s = requestSense(*tape);
    EXPECT_TRUE(s.incorrectLength);
    EXPECT_EQ(s.information, 2u);
    // Positioned after the odd record.
    EXPECT_EQ(run(*tape, cdb::tapeRead(true, 1)).data(), tagged(1, kBlock));

    // The third argument sets SILI, which is refused together with fixed blocks as an invalid
    // field in the command block.
    EXPECT_EQ(run(*tape, cdb::tapeRead(true, 1, true)).status, status::kCheckCondition);
    expectSense(sense_key::kIllegalRequest, 0x24, 0x00);
}

TEST_F(TapeTest, VariableReadsReportLengthMismatches)
{
    struct Case {
        std::uint32_t request;
        bool sili;
        std::uint8_t status;
        std::size_t moved;
        // Requested length minus record length: 200 - 100 = 100 for a short record, 40 - 100 = -60
        // for a long one.
        std::optional<std::int32_t> residue;  // set: ILI reported with this residue
    };
    const Case cases[] = {
        {100, false, status::kGood, 100, std::nullopt},
        {100, true, status::kGood, 100, std::nullopt},
        {200, false, status::kCheckCondition, 100, 100},
        {200, true, status::kGood, 100, std::nullopt},
        {40, false, status::kCheckCondition, 40, -60},
        {40, true, status::kCheckCondition, 40, -60},  // SILI does not hide a longer record
    };
    const Bytes record = tagged(9, 100);
    write(record);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << (c.sili ? " sili" : ""));
        // The previous case ended at end of data, so the tape must go back to the single record.
        rewind();
        const Outcome o = run(*tape, cdb::tapeRead(false, c.request, c.sili));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.data(), Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.moved)));
        const SenseData s = requestSense(*tape);
        EXPECT_EQ(s.incorrectLength, c.residue.has_value());
        if (c.residue) {
            EXPECT_EQ(s.key, sense_key::kNoSense);
            // The information field is unsigned, so -60 arrives as 0xFFFFFFC4 and has to be read
            // as signed.
            EXPECT_EQ(static_cast<std::int32_t>(s.information), *c.residue);
        }
        // The whole record was passed over either way.
        EXPECT_EQ(readRecord().status, status::kCheckCondition);
        expectSense(sense_key::kBlankCheck, 0x00, 0x05);
    }
}

// Tape layout for the SPACE cases: R0 R1 R2 FM R3 R4 FM R5.
class TapeSpaceTest : public TapeTest {
protected:
    // The layout gives entries 0 to 7, filemarks included: filemarks are entries 3 and 6, and end
    // of data is position 8. Tags count records only, so entry 4 is the record tagged 3. The tape
    // is left at position 8.
    void SetUp() override
    {
        write(tagged(0, 64));
        write(tagged(1, 64));
        write(tagged(2, 64));
        filemarks(1);
        write(tagged(3, 64));
        write(tagged(4, 64));
        filemarks(1);
        write(tagged(5, 64));
    }
    // Positions the tape in front of entry `entry` by reading from the start.
    void positionAt(std::size_t entry)
    {
        rewind();
        // A read passes one entry whether it is a record or a filemark. Statuses are ignored,
        // since reading over a filemark ends in CHECK CONDITION.
        for (std::size_t i = 0; i < entry; ++i) readRecord();
        // Fetches the sense left when the last entry passed was a filemark, as with positionAt(4),
        // so that the case starts without it.
        requestSense(*tape);
        ASSERT_EQ(tape->position(), entry);
    }
};

// What a read straight after the SPACE should meet, which proves where the tape really stopped.
enum class Next { Record, Filemark, EndOfData };

TEST_F(TapeSpaceTest, SpaceMovesOverBlocksAndFilemarks)
{
    // SPACE codes for blocks, filemarks and end of data. Code 2 is refused and has its own test.
    constexpr std::uint8_t kBlocks = 0, kFilemarks = 1, kEnd = 3;
    struct Case {
        const char* what;
        std::size_t start;
        std::uint8_t code;
        std::int32_t count;
        std::uint8_t key;  // sense key after the command (NO SENSE and no ASC: GOOD)
        std::uint8_t ascq;
        bool filemark, endOfMedium;
        // Count asked minus count moved, keeping the sign of the direction. From entry 2, going
        // back 5 blocks passes two and leaves -5 + 2 = -3.
        std::int32_t residue;
        Next next;
        std::uint8_t nextTag;
    };
    // Spacing over blocks stops at a filemark after crossing it. Forward from 0 by 5 passes three
    // records, crosses entry 3 and leaves residue 2 with tag 3 next. Backward from 5 by 2 passes
    // entry 4, then crosses the mark at entry 3 and stands in front of it with residue -1, so the
    // next read meets that same mark. Filemarks themselves are not counted as blocks.
    const Case cases[] = {
        {"two blocks", 0, kBlocks, 2, 0, 0, false, false, 0, Next::Record, 2},
        {"blocks stop past a filemark", 0, kBlocks, 5, 0, 0x01, true, false, 2, Next::Record, 3},
        {"one filemark", 0, kFilemarks, 1, 0, 0, false, false, 0, Next::Record, 3},
        {"two filemarks", 1, kFilemarks, 2, 0, 0, false, false, 0, Next::Record, 5},
        {"filemarks to end of data", 0, kFilemarks, 3, 8, 0x05, false, false, 1, Next::EndOfData, 0},
        {"blocks to end of data", 7, kBlocks, 4, 8, 0x05, false, false, 3, Next::EndOfData, 0},
        {"end of data", 2, kEnd, 0, 0, 0, false, false, 0, Next::EndOfData, 0},
        {"back one block", 5, kBlocks, -1, 0, 0, false, false, 0, Next::Record, 3},
        {"back into a filemark", 5, kBlocks, -2, 0, 0x01, true, false, -1, Next::Filemark, 0},
        {"back from just past a filemark", 4, kBlocks, -2, 0, 0x01, true, false, -2, Next::Filemark, 0},
        {"back to the start", 2, kBlocks, -5, 0, 0x04, false, true, -3, Next::Record, 0},
        {"back one filemark", 5, kFilemarks, -1, 0, 0, false, false, 0, Next::Filemark, 0},
        {"back past the first file", 5, kFilemarks, -2, 0, 0x04, false, true, -1, Next::Record, 0},
        {"back from end of data", 8, kFilemarks, -1, 0, 0, false, false, 0, Next::Filemark, 0},
        {"zero count", 4, kBlocks, 0, 0, 0, false, false, 0, Next::Record, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        positionAt(c.start);
        const Outcome o = run(*tape, cdb::space(c.code, c.count));
        // A filemark or the beginning of tape is reported with key 0 and a nonzero ASCQ, so the
        // key alone does not tell whether the command failed.
        const bool condition = c.key != 0 || c.ascq != 0;
        EXPECT_EQ(o.status, condition ? status::kCheckCondition : status::kGood);
        const SenseData s = requestSense(*tape);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.asc, 0x00);
        EXPECT_EQ(s.ascq, c.ascq);
        EXPECT_EQ(s.filemark, c.filemark);
        EXPECT_EQ(s.endOfMedium, c.endOfMedium);
        EXPECT_EQ(s.valid, condition);
        if (condition) {
            EXPECT_EQ(static_cast<std::int32_t>(s.information), c.residue);
        }

        const Outcome next = readRecord();
        // Fetched before the switch because the filemark and end-of-data branches both need the
        // sense of this read.
        const SenseData nextSense = requestSense(*tape);
        switch (c.next) {
        case Next::Record:
            // An ASSERT, because data().at(0) would throw if the read had returned nothing.
            ASSERT_EQ(next.status, status::kGood);
            EXPECT_EQ(next.data().at(0), c.nextTag);
            break;
        case Next::Filemark:
            EXPECT_EQ(next.status, status::kCheckCondition);
            EXPECT_TRUE(nextSense.filemark);
            break;
        case Next::EndOfData:
            EXPECT_EQ(next.status, status::kCheckCondition);
            EXPECT_EQ(nextSense.key, sense_key::kBlankCheck);
            break;
        }
    }
}

TEST_F(TapeSpaceTest, SequentialFilemarkSpacingIsNotSupported)
{
    EXPECT_EQ(run(*tape, cdb::space(2, 1)).status, status::kCheckCondition);
    expectSense(sense_key::kIllegalRequest, 0x24, 0x00);
}

TEST_F(TapeSpaceTest, WritingDiscardsEverythingAfterThePosition)
{
    // Position 4 lies just behind the first filemark. The write there replaces the record tagged 3
    // and drops the later record, filemark and record with it.
    positionAt(4);
    const Bytes replacement = tagged(42, 300);
    write(replacement);
    rewind();
    // Spacing over one filemark from the start leads back to the replacement, which must now be
    // the last thing on the tape.
    ASSERT_EQ(run(*tape, cdb::space(1, 1)).status, status::kGood);
    EXPECT_EQ(readRecord().data(), replacement);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);

    // Filemarks truncate as well.
    positionAt(1);
    filemarks(1);
    rewind();
    EXPECT_EQ(readRecord().data().at(0), 0);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    EXPECT_TRUE(requestSense(*tape).filemark);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);
}

TEST_F(TapeSpaceTest, ZeroLengthCommandsLeaveTheTapeAlone)
{
    positionAt(1);
    // A write, even of one filemark, would cut the tape after entry 1. With a length or count of
    // zero, neither the position nor the later entries may change.
    for (const Bytes& c : {cdb::writeFilemarks(0), cdb::tapeWrite(false, 0), cdb::tapeRead(false, 0)}) {
        SCOPED_TRACE(int{c[0]});
        const Outcome o = run(*tape, c);
        EXPECT_EQ(o.status, status::kGood);
        EXPECT_EQ(o.transaction.length, 0u);
    }
    EXPECT_EQ(readRecord().data().at(0), 1);
    rewind();
    // Spacing to end of data makes position() the number of entries, still the eight that SetUp
    // wrote.
    ASSERT_EQ(run(*tape, cdb::space(3, 0)).status, status::kGood);
    EXPECT_EQ(tape->position(), 8u) << "nothing was truncated";
}

TEST_F(TapeTest, ImageFileHasTheDocumentedFormatAndSurvives)
{
    write({0xAB, 0xCD, 0xEF});
    filemarks(1);
    // Closes the tape first, so the comparison sees the image as a later open would find it.
    tape.reset();

    // Records start with a 4-byte length, low byte first. A length of zero marks a filemark, so an
    // empty record could not be told from one.
    const Bytes expected = {'S', 'I', 'M', 'T', 'A',  'P',  'E',  0x01,  // signature
                            3,   0,   0,   0,   0xAB, 0xCD, 0xEF,  // record
                            0,   0,   0,   0};  // filemark
    EXPECT_EQ(readFile(image()), expected);

    // A newly opened tape stands at its beginning, so no rewind is needed before reading.
    tape = std::make_unique<SequentialTape>(image());
    EXPECT_EQ(readRecord().data(), (Bytes{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    EXPECT_TRUE(requestSense(*tape).filemark);
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);
}

TEST_F(TapeTest, TruncationReachesTheImageFile)
{
    write(tagged(0, 50));
    write(tagged(1, 5000));
    filemarks(1);
    rewind();
    // Leaves the tape behind the 50-byte record, so the next write drops the 5000-byte record and
    // the filemark. The file must shrink from 8 + 54 + 5004 + 4 = 5070 bytes to 76.
    ASSERT_EQ(run(*tape, cdb::space(0, 1)).status, status::kGood);
    write(tagged(2, 10));
    tape.reset();

    // signature + (4 + 50) + (4 + 10)
    EXPECT_EQ(std::filesystem::file_size(image()), 8u + 54u + 14u);
    tape = std::make_unique<SequentialTape>(image());
    EXPECT_EQ(readRecord().data(), tagged(0, 50));
    EXPECT_EQ(readRecord().data(), tagged(2, 10));
    EXPECT_EQ(readRecord().status, status::kCheckCondition);
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);
}

TEST(TapeImageFile, MalformedImagesAreDeviceErrors)
{
    const Bytes signature = {'S', 'I', 'M', 'T', 'A', 'P', 'E', 0x01};
    // Puts a valid signature in front of the tail, so that these cases get as far as the record
    // checks.
    auto with = [&](Bytes tail) {
        Bytes b = signature;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // After the signature, {5, 0} is half a length word, and {5, 0, 0, 0, 1, 2} promises five
    // bytes but holds two. {0, 0, 0, 1} is the length 0x01000000, one more than the 0xFFFFFF that
    // READ BLOCK LIMITS gives as the longest record.
    const struct {
        const char* what;
        Bytes contents;
    } cases[] = {
        {"wrong signature", {'N', 'O', 'T', 'A', 'T', 'A', 'P', 'E', 0, 0, 0, 0}},
        {"short signature", {'S', 'I', 'M'}},
        {"truncated header", with({5, 0})},
        {"truncated record", with({5, 0, 0, 0, 1, 2})},
        {"record too long", with({0, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("tape.img"), c.contents);
        EXPECT_THROW(SequentialTape{dir.file("tape.img")}, DeviceError);
    }
    TempDir dir;
    // An image that cannot be created because its directory does not exist raises the same error
    // type as a malformed one.
    EXPECT_THROW(SequentialTape{dir.file("no_dir") / "tape.img"}, DeviceError);
}

TEST_F(TapeTest, ReadBlockLimits)
{
    const Outcome o = run(*tape, cdb::readBlockLimits());
    ASSERT_EQ(o.status, status::kGood);
    ASSERT_EQ(o.data().size(), 6u);
    // Bytes 1 to 3 hold the longest record length and bytes 4 to 5 the shortest.
    EXPECT_EQ(be24(o.data(), 1), 0xFFFFFFu);
    EXPECT_EQ(be16(o.data(), 4), 1u);
}

TEST_F(TapeTest, UnloadedTapeIsNotReadyUntilLoaded)
{
    write(tagged(7, 10));
    ASSERT_EQ(run(*tape, cdb::loadUnload(false)).status, status::kGood);
    EXPECT_FALSE(tape->loaded());
    // These commands need a medium, so they report NOT READY with "medium not present". The write
    // and the filemark among them must not touch the image, as the record read at the end
    // confirms.
    for (const Bytes& c : {cdb::testUnitReady(), cdb::tapeRead(false, 10), cdb::tapeWrite(false, 10), cdb::rewind(),
                           cdb::space(0, 1), cdb::writeFilemarks(1)}) {
        SCOPED_TRACE(int{c[0]});
        EXPECT_EQ(run(*tape, c).status, status::kCheckCondition);
        expectSense(sense_key::kNotReady, 0x3A, 0x00);
    }
    const Outcome load = run(*tape, cdb::loadUnload(true));
    EXPECT_EQ(load.status, status::kGood);
    // Loading has to include at least the start time; other costs may come on top.
    EXPECT_GE(load.transaction.accessTime, tape->timing().startTime);
    EXPECT_EQ(run(*tape, cdb::testUnitReady()).status, status::kGood);
    // The tape was unloaded from behind this record, so reading it without a rewind shows that
    // loading goes back to the beginning.
    EXPECT_EQ(readRecord().data(), tagged(7, 10)) << "loaded at the beginning of tape";
}

TEST_F(TapeTest, PreventedRemovalBlocksUnload)
{
    ASSERT_EQ(run(*tape, cdb::preventAllow(true)).status, status::kGood);
    // The refused unload must leave the tape loaded. Once removal is allowed, the same command
    // succeeds.
    EXPECT_EQ(run(*tape, cdb::loadUnload(false)).status, status::kCheckCondition);
    expectSense(sense_key::kIllegalRequest, 0x53, 0x02);
    EXPECT_TRUE(tape->loaded());
    ASSERT_EQ(run(*tape, cdb::preventAllow(false)).status, status::kGood);
    EXPECT_EQ(run(*tape, cdb::loadUnload(false)).status, status::kGood);
    EXPECT_FALSE(tape->loaded());
}

TEST_F(TapeTest, TapeMotionTiming)
{
    const Timing& timing = tape->timing();
    // Writing starts the tape once; following writes stream.
    const Transaction first = tape->begin(cdb::tapeWrite(false, 1000));
    EXPECT_EQ(first.accessTime, timing.commandOverhead + timing.accessTime);
    EXPECT_EQ(first.perByteTime, timing.perByteTime);
    EXPECT_TRUE(first.mayDisconnect);
    ASSERT_EQ(tape->finishOut(first, pattern(1000, 30)), status::kGood);
    const Transaction second = tape->begin(cdb::tapeWrite(false, 3000));
    // A streaming write pays no start, only the command overhead, and is too short to give up the
    // bus.
    EXPECT_EQ(second.accessTime, timing.commandOverhead);
    EXPECT_FALSE(second.mayDisconnect);
    ASSERT_EQ(tape->finishOut(second, pattern(3000, 31)), status::kGood);

    // Rewinding takes time in proportion to the tape passed (two records
    // with their 4-byte length words).
    const Outcome rewind = run(*tape, cdb::rewind());
    // The distance is (1000 + 4) + (3000 + 4) = 4008 bytes; the 8-byte signature of the image is
    // not counted.
    EXPECT_EQ(rewind.transaction.accessTime,
              timing.commandOverhead + timing.accessTime + 4008 * timing.repositionPerByte);
    EXPECT_TRUE(rewind.transaction.mayDisconnect);

    // Reading starts the tape again, then streams.
    const Outcome read1 = readRecord();
    EXPECT_EQ(read1.transaction.accessTime, timing.commandOverhead + timing.accessTime);
    EXPECT_TRUE(read1.transaction.mayDisconnect);
    const Outcome read2 = readRecord();
    EXPECT_EQ(read2.transaction.accessTime, timing.commandOverhead);
    EXPECT_FALSE(read2.transaction.mayDisconnect);

    // SPACE back over the second record.
    const Outcome back = run(*tape, cdb::space(0, -1));
    // Only the second record is passed, 3000 + 4 = 3004 bytes. Changing from streaming to a
    // backward move costs a new start.
    EXPECT_EQ(back.transaction.accessTime,
              timing.commandOverhead + timing.accessTime + 3004 * timing.repositionPerByte);
    EXPECT_TRUE(back.transaction.mayDisconnect);
}

TEST_F(TapeTest, ImmediateRewindChargesTheNextMotion)
{
    const Timing& timing = tape->timing();
    // With its length word this record takes 1000 bytes of tape, which gives the factor used
    // below.
    write(pattern(996, 32));
    // An immediate rewind answers at once and charges only the overhead; the time of the motion
    // stays owed.
    const Outcome rewind = run(*tape, cdb::rewind(true));
    EXPECT_EQ(rewind.status, status::kGood);
    EXPECT_EQ(rewind.transaction.accessTime, timing.commandOverhead);
    EXPECT_FALSE(rewind.transaction.mayDisconnect);
    // INQUIRY moves no tape, so it neither pays the owed time nor cancels it.
    EXPECT_EQ(run(*tape, cdb::inquiry(36)).transaction.accessTime, timing.commandOverhead);
    const Outcome read = readRecord();
    EXPECT_EQ(read.data(), pattern(996, 32));
    // The read pays for both motions: one start and 1000 bytes of repositioning for the rewind,
    // and another start for itself.
    EXPECT_EQ(read.transaction.accessTime,
              timing.commandOverhead + 2 * timing.accessTime + 1000 * timing.repositionPerByte);
}

TEST_F(TapeTest, ShortFixedWriteRecordsTheCompleteBlocks)
{
    const Bytes data = pattern(4 * kBlock, 33);
    // Of the 2048 bytes announced only 1031 arrive: two whole blocks and seven bytes of a third.
    const std::span<const std::uint8_t> partial(data.data(), 2 * kBlock + 7);
    EXPECT_EQ(run(*tape, cdb::tapeWrite(true, 4), partial).status, status::kCheckCondition);
    expectSense(sense_key::kAbortedCommand, 0x00, 0x00);
    // The two complete blocks are kept although the command failed, and the seven loose bytes are
    // dropped.
    EXPECT_EQ(tape->position(), 2u);
    rewind();
    const Outcome o = run(*tape, cdb::tapeRead(true, 4));
    EXPECT_EQ(o.data(), Bytes(data.begin(), data.begin() + 2 * kBlock));
    expectSense(sense_key::kBlankCheck, 0x00, 0x05);
}

TEST_F(TapeTest, AbortedWriteKeepsTheTape)
{
    write(tagged(1, 10));
    write(tagged(2, 10));
    rewind();
    // Begun at the start of the tape, this write would cut off both records if it completed.
    // Aborting it before any data arrives must leave them in place, so the cut cannot happen in
    // begin.
    const Transaction t = tape->begin(cdb::tapeWrite(false, 10));
    tape->abortTransaction(t);
    rewind();
    EXPECT_EQ(readRecord().data(), tagged(1, 10));
    EXPECT_EQ(readRecord().data(), tagged(2, 10));
}

TEST(TapeTiming, DefaultsAreThoseOfAFiveHundredKilobyteDrive)
{
    const Timing t = Timing::tape();
    // At 500,000 bytes per second a byte takes 2 microseconds, which is 2000 with times in
    // nanoseconds.
    EXPECT_EQ(t.perByteTime, 2000);
    EXPECT_GT(t.repositionPerByte, 0);
    // Passing over tape must cost something, yet less than transferring the same bytes.
    EXPECT_LT(t.repositionPerByte, t.perByteTime);
    // Starting the tape takes at least as long as the disconnect threshold, in line with the
    // motion tests, where commands that start the tape may disconnect.
    EXPECT_GE(t.accessTime, t.disconnectThreshold);
}

}  // namespace
}  // namespace sim::scsi::test
