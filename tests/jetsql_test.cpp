// The Jet dialect rewrite, on tokens.

#include "base/Error.h"
#include "db/JetSql.h"

#include <gtest/gtest.h>

using namespace riapertura;

namespace {

// One case: a statement in the Jet dialect and the exact text rewrite must return for it. The
// comparison is on the whole string, so spacing, letter case and a final semicolon outside the
// rewritten tokens must come through unchanged.
struct Rewrite {
    const char* jet;
    const char* sqlite;
};

// The cases set out the token rules. "delete *" loses its star. "top N" becomes "limit N", placed
// before a final semicolon or trailing blank, or inside a subquery's closing parenthesis. true and
// false become 1 and 0. #m/d/y# dates become quoted ISO text, where 12:00:00 AM drops the time.
// Double-quoted texts become single-quoted with quotes re-escaped. Brackets become backticks, with
// "]]" read as one "]" and "`" doubled. Nothing changes inside quotes or brackets, or in names
// that only begin with a keyword, such as truely or top_n.
TEST(JetSqlTest, RewritesTheDialectOnTokens) {
    const Rewrite cases[] = {
        // delete * from
        {"delete * from MOV_MAG", "delete from MOV_MAG"},
        {"DELETE * From scadenziario WHERE scadenza<#12/31/2023#;",
         "DELETE From scadenziario WHERE scadenza<'2023-12-31';"},
        {"delete * from [T_X]", "delete from `T_X`"},
        {"delete * from [T_a]]b`c]", "delete from `T_a]b``c`"},
        {"delete from MOV_MAG", "delete from MOV_MAG"},
        // top N
        {"select Top 1 * from anag_art where CodArt='O''NEIL'",
         "select * from anag_art where CodArt='O''NEIL' limit 1"},
        {"select TOP 1 TipoMov from MOV_MAG where TipoMov='RIAPERTURA'",
         "select TipoMov from MOV_MAG where TipoMov='RIAPERTURA' limit 1"},
        {"select top 1 codart,Giacenza1 from ANAG_ART ",
         "select codart,Giacenza1 from ANAG_ART limit 1 "},
        {"select distinct top 5 CodArt from MOV_MAG order by CodArt;",
         "select distinct CodArt from MOV_MAG order by CodArt limit 5;"},
        {"select * from A where x in (select top 2 y from B order by y) order by x",
         "select * from A where x in (select y from B order by y limit 2) order by x"},
        // booleans, dates, double-quoted texts
        {"delete * from ANAG_ART WHERE ArticoloBloccato=true",
         "delete from ANAG_ART WHERE ArticoloBloccato=1"},
        {"select * from CAUSALI where Attivazione_causale=TRUE or x=False",
         "select * from CAUSALI where Attivazione_causale=1 or x=0"},
        {"select * from T where d >= #1/5/2024 13:04:05#",
         "select * from T where d >= '2024-01-05 13:04:05'"},
        {"select * from T where d = #2/29/2024 12:00:00 AM#",
         "select * from T where d = '2024-02-29'"},
        {"select * from T where d = #2023-12-31#", "select * from T where d = '2023-12-31'"},
        {"select * from T where c = \"it's\"", "select * from T where c = 'it''s'"},
        {"select * from T where c = \"say \"\"hi\"\"\"", "select * from T where c = 'say \"hi\"'"},
        // never inside quoted texts or bracketed names
        {"select * from T where c = 'delete * from true #1/1/2000# top 3'",
         "select * from T where c = 'delete * from true #1/1/2000# top 3'"},
        {"select [true], [top 1] from [delete * from]",
         "select `true`, `top 1` from `delete * from`"},
        {"select truely, top_n, falsetto from T", "select truely, top_n, falsetto from T"},
        {"select sum(totale_mov_cont) as totale from MOV_CONT where stato_partita  is null",
         "select sum(totale_mov_cont) as totale from MOV_CONT where stato_partita  is null"},
        {"select CodArt,sum(Qta) as qta2 from MOV_MAG group by CodArt having sum(qta) <> 0",
         "select CodArt,sum(Qta) as qta2 from MOV_MAG group by CodArt having sum(qta) <> 0"},
    };
    // The streamed Jet text names the failing case in the test output.
    for (const Rewrite& c : cases)
        EXPECT_EQ(jetsql::rewrite(QString::fromUtf8(c.jet)), QString::fromUtf8(c.sqlite)) << c.jet;
}

// Each input has an unterminated quote, bracket or date literal, a date that does not exist (month
// 13, or 30 February in a non-leap year) or a date that is not a date at all. Each must fail with
// err::SyntaxError rather than pass through untouched.
TEST(JetSqlTest, RefusesBrokenLiterals) {
    for (const char* bad :
         {"select * from T where c = 'open", "select * from T where c = \"open", "select * from [T",
          "select * from T where d = #12/31/2023", "select * from T where d = #13/31/2023#",
          "select * from T where d = #2/30/2023#", "select * from T where d = #hello#"}) {
        try {
            jetsql::rewrite(QString::fromUtf8(bad));
            // Reached only when rewrite returned. The failure is recorded and the loop goes on to
            // the next input.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::SyntaxError) << bad;
        }
    }
}

// singleTableSelect gives the table a select can write back to, with a bracketed name unescaped,
// or an empty string. Where, order by and limit keep a select writable. Aggregates, group by,
// distinct, a second table, a join, an alias, a subquery or a statement that is not a select make
// it empty.
TEST(JetSqlTest, TellsWhichSelectsCanWriteBack) {
    struct Case {
        const char* sql;
        const char* table; // empty: not writable
    };
    const Case cases[] = {
        {"select * from MOV_CONT", "MOV_CONT"},
        {"select progr_mov_mag from Contatori", "Contatori"},
        {"select * from anag_art where CodArt='A' limit 1", "anag_art"},
        {"select * from [T X] order by a;", "T X"},
        {"select * from [T]]X] where a = 1", "T]X"},
        {"select sum(Qta) as q from MOV_MAG where CodArt='A'", ""},
        {"select CodArt, count(*) from MOV_MAG group by CodArt", ""},
        {"select distinct CodArt from MOV_MAG", ""},
        {"select * from A, B", ""},
        {"select * from A join B on A.x = B.x", ""},
        {"select * from A a", ""},
        {"select * from A where x in (select x from B)", ""},
        {"update A set x = 1", ""},
    };
    for (const Case& c : cases) {
        QString withRowid;
        EXPECT_EQ(jetsql::singleTableSelect(QString::fromUtf8(c.sql), &withRowid),
                  QString::fromUtf8(c.table))
            << c.sql;
    }
    // The out parameter gets the statement with "rowid AS __rowid__," inserted before the column
    // list, and the rest of the text left as it was.
    QString withRowid;
    jetsql::singleTableSelect("select * from MOV_CONT where a = 'x'", &withRowid);
    EXPECT_EQ(withRowid, "select rowid AS __rowid__, * from MOV_CONT where a = 'x'");
}

} // namespace
