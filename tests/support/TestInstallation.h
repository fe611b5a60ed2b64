#pragma once
// A small installation of the product for tests of the run: the system
// database and, for each company asked, an old year database with the
// product's tables and a handful of rows that every procedure works on.

#include <QString>
#include <vector>

namespace riapertura::test {

struct Company {
    int number;
    QString name;     // Ragione_Sociale1
    int articles = 3; // articles A1..An, each with movements in depots 01 and 03
};

// The system database with `Percorso` as its first row's data root.
void writeSystemDatabase(const QString& percorso);

// The old year database of one company below `root`.
void writeCompany(const QString& root, const Company& company);

// Both of the above, for the default data root.
void writeInstallation(const std::vector<Company>& companies);

} // namespace riapertura::test
