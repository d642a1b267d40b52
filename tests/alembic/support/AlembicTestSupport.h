// Shared helpers of the archive reader tests: fixture paths and test names, archives and
// objects by path, value extraction and the MurmurHash3 digest that stored samples carry.
#pragma once

#include "archive/Abc.h"

#include <random>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

std::string FixturePath(const std::string& name);
std::string TruthPath(const std::string& fixtureName);
// Every .abc file of the fixture folder, sorted by name.
std::vector<std::string> FixtureNames();
// A copy of one of the fixtures the importer refuses for a param that cannot be laid on its
// mesh, without that param (support/ParamDroppedArchives.h), in the test process's temporary
// folder. Throws for any other fixture.
std::string ParamDroppedFixturePath(const std::string& name);

// A fixture's file name as a test name: its stem, with every character but letters and
// digits as '_'.
std::string FixtureTestName(const std::string& fixtureName);

// Names the tests of a suite instantiated over FixtureNames().
struct FixtureParamName {
    template <class ParamInfo> std::string operator()(const ParamInfo& info) const
    {
        return FixtureTestName(info.param);
    }
};

// The archive at the path opened with the throwing error policy, as the importer reads once a
// scene is open.
Alembic::Abc::IArchive OpenArchive(const std::string& path);

// The object at a full path such as "/geo/grid"; throws when a part of the path is missing.
Alembic::Abc::IObject FindObject(const Alembic::Abc::IArchive& archive, const std::string& fullName);

// Flips 1 to 4 bits of the (not empty) bytes, half of them in the last tenth, where an
// archive's headers and root live.
void FlipBits(std::vector<uint8_t>& bytes, std::mt19937_64& random);

// Values of a sample as numbers (integers exactly, floats as float or double) or strings.
struct Values {
    Alembic::Util::PlainOldDataType pod = Alembic::Util::kUnknownPOD;
    std::vector<long double> numbers;
    std::vector<std::string> strings;
    std::vector<uint8_t> bytes; // the raw little-endian values, for hashing
    size_t size() const { return pod == Alembic::Util::kStringPOD ? strings.size() : numbers.size(); }
};

Values ValuesFromRaw(Alembic::Util::PlainOldDataType pod, const void* data, size_t count);
Values ValuesFromArraySample(const Alembic::AbcCoreAbstract::ArraySample& sample);
Values ReadScalarValues(const Alembic::Abc::IScalarProperty& property, Alembic::Util::index_t index);

// MurmurHash3 x64 128 with seed 0; h1 then h2, each little-endian.
Alembic::Util::Digest Murmur3Digest(const uint8_t* data, size_t size);
std::string DigestHex(const Alembic::Util::Digest& digest);

// Opens the archive and reads everything the reading interface offers: every object, property
// header, sample value, dimension and key, every mesh, face set, param, Xform and visibility
// sample. Errors are caught one read at a time so that damaged files are read as far as they go.
// Returns the number of reads that failed; `values` accumulates a sum over what was read.
size_t ReadEverything(const std::string& path, double& values, size_t maxObjects = 10000);

} // namespace OrvaloAlembicTest
