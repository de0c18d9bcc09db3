# R's RODBC through the driver: odbcDriverConnect, sqlQuery over mixed
# documents (texts, Int32, Int64 and doubles in one column, NULL, missing
# fields, dates with milliseconds, non-ASCII and astral text, a
# sub-document's fields), values and R types compared with the documents as
# pymongo reads them; sqlColumns against what SQLDescribeCol says
# (describe_columns); sqlSave(append = TRUE) and sqlUpdate writing rows, read
# back with pymongo. Also a collection whose sample holds only 'ab' and whose
# later documents hold longer texts: read whole and written whole.
#
# Usage: Rscript rodbc.R DESCRIBE_COLUMNS DSN. The caller points unixODBC at
# its configuration with ODBCSYSINI and ODBCINI and names the test server in
# TV_TEST_SERVER_DIR. Exits non-zero when a case fails, each failure naming
# its case.
suppressPackageStartupMessages(library(RODBC))
Sys.setenv(TZ = "UTC")
# POSIXct values are written with their milliseconds.
options(digits.secs = 3)

arguments <- commandArgs(trailingOnly = TRUE)
describe <- arguments[1]
dsn <- arguments[2]
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
failures <- character()
fail <- function(case, message) failures <<- c(failures, paste0(case, ": ", message))

mongo_docs <- function(command, collection, input = NULL, more = character()) {
  system2("/usr/bin/python3", c(file.path(here, "mongo_docs.py"), command, collection, more),
          stdout = TRUE, input = input)
}

# Writes the documents (extended-JSON lines) as the collection's, their first
# `sampled` being the sample; ends the run when that fails.
load <- function(collection, lines, sampled) {
  status <- attr(mongo_docs("load", collection, lines, as.character(sampled)), "status")
  if (!is.null(status)) {
    message("FAIL loading ", collection, ": mongo_docs.py load failed")
    quit(status = 1)
  }
}

# The collection's documents as pymongo reads them: a list by _id of
# named lists path = c(BSON type, text).
stored <- function(collection) {
  docs <- list()
  for (line in mongo_docs("fields", collection)) {
    parts <- strsplit(line, "\t", fixed = TRUE)[[1]]
    docs[[parts[1]]][[parts[2]]] <- c(parts[3], if (length(parts) > 3) parts[4] else "")
  }
  docs
}

same_text <- function(a, b) identical(charToRaw(enc2utf8(a)), charToRaw(enc2utf8(b)))

# What is wrong with the value R read for a stored field (c(type, text), or
# NULL when missing), or NULL when it is the stored value.
difference <- function(field, got) {
  if (is.null(field) || field[1] == "null") return(if (is.na(got)) NULL else "expected NA")
  if (is.na(got)) return("NA")
  text <- field[2]
  if (field[1] == "date") {
    return(if (round(as.numeric(got) * 1000) == as.numeric(text)) NULL else paste("not the date", text, "ms"))
  }
  if (is.numeric(got)) return(if (got == as.numeric(text)) NULL else paste("expected", text))
  if (same_text(got, text)) NULL else paste0("expected '", text, "'")
}

# Reads the collection with sqlQuery and compares every row with the stored
# documents; columns: a list column = c(document path, R class).
check_read <- function(case, channel, collection, columns) {
  sql <- sprintf("SELECT %s FROM %s ORDER BY _id", paste(names(columns), collapse = ", "), collection)
  result <- sqlQuery(channel, sql, stringsAsFactors = FALSE)
  if (!is.data.frame(result)) return(fail(case, paste("sqlQuery:", paste(result, collapse = " "))))
  if (!identical(names(result), names(columns))) {
    return(fail(case, paste("columns", paste(names(result), collapse = ","))))
  }
  docs <- stored(collection)
  if (!identical(as.character(result[["_id"]]), names(docs))) {
    fail(case, paste("rows _id", paste(result[["_id"]], collapse = ","), "documents _id",
                     paste(names(docs), collapse = ",")))
  }
  for (column in names(columns)) {
    want <- columns[[column]]
    if (!inherits(result[[column]], want[2])) {
      fail(case, sprintf("column %s read as %s, expected %s", column, class(result[[column]])[1], want[2]))
    }
    for (i in seq_len(nrow(result))) {
      id <- as.character(result[["_id"]][i])
      got <- result[[column]][i]
      problem <- difference(docs[[id]][[want[1]]], got)
      if (!is.null(problem)) {
        shown <- if (!is.character(got) || is.na(got)) format(got)
                 else if (nchar(got, "bytes") > 60) paste(nchar(got), "characters") else paste0("'", got, "'")
        fail(case, sprintf("_id %s, %s: got %s, %s", id, column, shown, problem))
      }
    }
  }
}

# sqlColumns of the collection against SQLDescribeCol's description of
# SELECT * and against the SQL types expected by column.
check_columns <- function(case, channel, collection, types) {
  catalog <- sqlColumns(channel, collection)
  lines <- system2(describe, c(shQuote(paste0("DSN=", dsn)), shQuote(paste("SELECT * FROM", collection))),
                   stdout = TRUE)
  described <- do.call(rbind, strsplit(lines, "\t", fixed = TRUE))
  if (!is.data.frame(catalog) || is.null(described)) return(fail(case, "no columns"))
  ours <- data.frame(name = catalog$COLUMN_NAME, type = catalog$DATA_TYPE, size = catalog$COLUMN_SIZE,
                     type_name = catalog$TYPE_NAME)
  theirs <- data.frame(name = described[, 1], type = as.integer(described[, 2]),
                       size = as.integer(described[, 3]), type_name = described[, 5])
  if (!isTRUE(all.equal(ours, theirs, check.attributes = FALSE))) {
    fail(case, paste("sqlColumns gives", paste(apply(ours, 1, paste, collapse = " "), collapse = "; "),
                     "and SQLDescribeCol", paste(apply(theirs, 1, paste, collapse = " "), collapse = "; ")))
  }
  wanted <- unlist(types)[match(ours$name, names(types))]
  if (!identical(as.integer(ours$type), as.integer(wanted))) {
    fail(case, paste("SQL types", paste(ours$name, ours$type, collapse = ", "), "expected",
                     paste(names(types), unlist(types), collapse = ", ")))
  }
}

# Runs a write (an expression of sqlSave or sqlUpdate), then compares the
# stored documents with want: a list by _id of named lists path = c(BSON
# type, text), a path left out being missing. RODBC's warnings (a text it
# cut) are part of the failure.
check_writes <- function(case, collection, write, want) {
  warnings <- character()
  outcome <- withCallingHandlers(tryCatch(write, error = function(e) conditionMessage(e)),
                                 warning = function(w) {
                                   warnings <<- c(warnings, conditionMessage(w))
                                   invokeRestart("muffleWarning")
                                 })
  if (!identical(outcome, 1L)) fail(case, paste("the write gave", paste(outcome, collapse = " ")))
  docs <- stored(collection)
  for (id in names(want)) {
    doc <- docs[[id]]
    doc[["_id"]] <- NULL
    got <- if (length(doc)) doc[order(names(doc))] else list()
    expected <- if (length(want[[id]])) want[[id]][order(names(want[[id]]))] else list()
    if (!identical(lapply(got, enc2utf8), lapply(expected, enc2utf8))) {
      fail(case, sprintf("_id %s stored %s, expected %s%s", id, deparse1(got), deparse1(expected),
                         if (length(warnings)) paste0(" (RODBC: ", paste(warnings, collapse = "; "), ")") else ""))
    }
  }
}

channel <- odbcDriverConnect(paste0("DSN=", dsn))
if (!inherits(channel, "RODBC")) {
  message("odbcDriverConnect failed")
  quit(status = 1)
}

# Mixed documents, all of them sampled: a column of Int32, Int64 and doubles
# is DOUBLE, a sub-document a long text and a column of each of its fields.
load("mixed", readLines(file.path(here, "client_documents.jsonl"), encoding = "UTF-8"), 5)
check_read("sqlQuery mixed", channel, "mixed",
           list(`_id` = c("_id", "integer"), s = c("s", "character"), i32 = c("i32", "integer"),
                i64 = c("i64", "numeric"), d = c("d", "numeric"), n = c("n", "numeric"), ts = c("ts", "POSIXct"),
                sub_a = c("sub.a", "integer"), sub_b = c("sub.b", "character")))
check_columns("sqlColumns mixed", channel, "mixed",
              list(`_id` = 4, s = 12, i32 = 4, i64 = -5, d = 8, n = 8, ts = 93, sub = -1, sub_a = 4, sub_b = 12))

# sqlSave appending to a collection of mixed documents with no
# sub-document (RODBC sizes a buffer for each column of the table from its
# column size, which a long text's 2147483647 overflows), and sqlUpdate
# changing a row of the collection above; each value stored in its column's
# type (milliseconds of an exact binary fraction, which a POSIXct keeps).
load("flat", c('{"_id": 1, "s": "Bjørn 😀 中", "i32": 1, "i64": {"$numberLong": "5000000000"}, "d": 1.5, "n": 1, "ts": {"$date": "2021-03-04T05:06:07.123Z"}}',
               '{"_id": 2, "s": null, "i32": null, "n": {"$numberLong": "9000000000"}}',
               '{"_id": 3, "n": 2.5}'), 3)
appended <- data.frame(`_id` = c(20L, 21L, 22L), s = c("Bjørn 😀 中", NA, "a"), i32 = c(2147483647L, NA, -5L),
                       i64 = c(5000000002, NA, -9000000000), d = c(0.1, NA, 1e300), n = c(7, NA, 2.5),
                       ts = as.POSIXct(c("2021-03-04 05:06:07.125", NA, "1969-07-20 20:17:40.250"), tz = "UTC"),
                       check.names = FALSE, stringsAsFactors = FALSE)
check_writes("sqlSave append", "flat", sqlSave(channel, appended, tablename = "flat", append = TRUE, rownames = FALSE),
             list(`20` = list(s = c("string", "Bjørn 😀 中"), i32 = c("int32", "2147483647"),
                              i64 = c("int64", "5000000002"), d = c("double", "0.1"), n = c("double", "7.0"),
                              ts = c("date", "1614834367125")),
                  `21` = list(),
                  `22` = list(s = c("string", "a"), i32 = c("int32", "-5"), i64 = c("int64", "-9000000000"),
                              d = c("double", "1e+300"), n = c("double", "2.5"), ts = c("date", "-14182939750"))))
changed <- data.frame(`_id` = 3L, s = "zz", i64 = 7000000000,
                      ts = as.POSIXct("1999-12-31 23:59:59.500", tz = "UTC"), check.names = FALSE)
check_writes("sqlUpdate mixed", "mixed", sqlUpdate(channel, changed, tablename = "mixed", index = "_id"),
             list(`3` = list(s = c("string", "zz"), i32 = c("null", ""), i64 = c("int64", "7000000000"),
                             d = c("null", ""), n = c("double", "2.5"), ts = c("date", "946684799500"),
                             sub = c("null", ""))))

# The sample (the first 100 documents) holds only 'ab'; the later documents
# hold a text of 40 characters and one ten times the sampled length.
load("wide", c(sprintf('{"_id": %d, "t": "ab"}', 1:100), sprintf('{"_id": 101, "t": "%s"}', strrep("x", 40)),
               sprintf('{"_id": 102, "t": "%s"}', strrep("y", 20))), 100)
check_read("sqlQuery past the sample", channel, "wide", list(`_id` = c("_id", "integer"), t = c("t", "character")))
longer <- paste("Bjørn 😀 中", strrep("v", 30))
check_writes("sqlSave append past the sample", "wide",
             sqlSave(channel, data.frame(`_id` = c(201L, 202L, 203L), t = c(strrep("w", 40), strrep("u", 20), longer),
                                         check.names = FALSE),
                     tablename = "wide", append = TRUE, rownames = FALSE),
             list(`201` = list(t = c("string", strrep("w", 40))), `202` = list(t = c("string", strrep("u", 20))),
                  `203` = list(t = c("string", longer))))
check_writes("sqlUpdate past the sample", "wide",
             sqlUpdate(channel, data.frame(`_id` = 1L, t = strrep("z", 40), check.names = FALSE), tablename = "wide",
                       index = "_id"),
             list(`1` = list(t = c("string", strrep("z", 40)))))

close(channel)
for (failure in failures) message("FAIL ", failure)
if (length(failures)) quit(status = 1)
cat("ok: mixed documents read and written, sqlColumns as SQLDescribeCol's, texts past the sample whole\n")
