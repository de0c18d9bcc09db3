#!/usr/bin/perl
# INSERT through Perl DBI's execute_array over the sample data: every tuple
# is written once with its values and reported in the tuple statuses.
# Usage: dbi_dml.pl DSN. Exits non-zero on the first failed check.
use strict;
use warnings;
use DBI;

my $dsn = shift or die "usage: dbi_dml.pl DSN\n";
my $dbh = DBI->connect("dbi:ODBC:$dsn", '', '', { RaiseError => 1, PrintError => 0, AutoCommit => 1 });

sub check {
    my ($condition, $what) = @_;
    die "error: $what\n" unless $condition;
    print "ok: $what\n";
}

my @ids = map { 6000 + $_ } 0 .. 999;
my @status = map { "dbi-$_" } @ids;
my $sth = $dbh->prepare('INSERT INTO orders (_id, status) VALUES (?, ?)');
my @tuple_status;
my $tuples = $sth->execute_array({ ArrayTupleStatus => \@tuple_status }, \@ids, \@status);
check($tuples == 1000, "execute_array ran $tuples tuples");
check(scalar(grep { !ref $_ } @tuple_status) == 1000, 'every tuple succeeded');

my $rows = $dbh->selectall_arrayref('SELECT _id, status FROM orders WHERE _id >= 6000 AND _id < 7000');
check(@$rows == 1000, scalar(@$rows) . ' rows read back');
my %seen;
$seen{ $_->[0] }++ for @$rows;
check(keys(%seen) == 1000 && !grep({ $_ != 1 } values %seen), 'each row once');
# The texts are compared by the engine: DBD::ODBC sizes its read buffers
# from the described column length, which the sample gave.
my ($matching) = $dbh->selectrow_array(
    "SELECT COUNT(*) FROM orders WHERE _id >= 6000 AND _id < 7000 AND status = {fn CONCAT('dbi-', CAST(_id AS VARCHAR(10)))}");
check($matching == 1000, "each row with its values ($matching)");

# One tuple fails (its key is taken); the others are written.
@tuple_status = ();
eval { $sth->execute_array({ ArrayTupleStatus => \@tuple_status }, [ 7001, 1001, 7000 ], [ 'x', 'y', 'z' ]) };
check(ref $tuple_status[1], 'the failing tuple is reported');
check(!ref $tuple_status[0] && !ref $tuple_status[2], 'the others succeed');
my ($written) = $dbh->selectrow_array("SELECT COUNT(*) FROM orders WHERE _id = 7000");
check($written == 1, 'the tuple after the failing one is written');

my $deleted = $dbh->do('DELETE FROM orders WHERE _id >= 6000 AND _id <= 7001');
check($deleted == 1002, "DELETE counts $deleted rows");
$dbh->disconnect;
exit 0;
