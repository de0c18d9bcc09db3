#!/usr/bin/perl
# A text longer than anything the sample saw, as Perl's DBI (DBD::ODBC) meets
# it on the default data-source settings: the first 150 documents hold "ab"
# (the sample reads 100), later ones a 40-character text and one ten times
# the sampled length. DBI reads them whole (no 01004) and writes a text ten
# times the sampled length with bound parameters, read back with pymongo.
# Usage: dbi_widths.pl DSN (run by sample_dsn.sh); exits non-zero on the
# first failed check.
use strict;
use warnings;
use DBI;
use File::Basename qw(dirname);

my $dsn = shift or die "usage: dbi_widths.pl DSN\n";
my $docs = dirname(__FILE__) . '/mongo_docs.py';

sub check {
    my ($condition, $what) = @_;
    die "error: $what\n" unless $condition;
    print "ok: $what\n";
}

my $forty = 'The forty characters of a later document';
my $tenfold = 'abcdefghijklmnopqrst';
my $long_u = 'u' x 1000;
my %expected;
open(my $load, '|-', '/usr/bin/python3', $docs, 'load', 'widths', '150') or die "mongo_docs.py: $!\n";
for my $n (1 .. 150) {
    my $u = sprintf('%-100d', $n);
    print $load qq({"_id": $n, "t": "ab", "u": "$u"}\n);
    $expected{$n} = "ab|$u";
}
print $load qq({"_id": 151, "t": "$forty", "u": "$long_u"}\n{"_id": 152, "t": "$tenfold"}\n);
$expected{151} = "$forty|$long_u";
$expected{152} = "$tenfold|";
close($load) or die "mongo_docs.py load failed\n";

my $dbh = DBI->connect("dbi:ODBC:$dsn", '', '', { RaiseError => 1, PrintError => 0, AutoCommit => 1 });
my $sth = $dbh->prepare('SELECT _id, t, u FROM widths');
$sth->execute;
check($sth->{PRECISION}[1] == 255 && $sth->{PRECISION}[2] == 1000, "described sizes @{$sth->{PRECISION}}");
my %read;
while (my $row = $sth->fetchrow_arrayref) {
    $read{$row->[0]} = ($row->[1] // '') . '|' . ($row->[2] // '');
}
check(join(',', map { "$_=$read{$_}" } sort { $a <=> $b } keys %read) eq
          join(',', map { "$_=$expected{$_}" } sort { $a <=> $b } keys %expected),
      'every text read whole');
my $columns = $dbh->column_info(undef, undef, 'widths', 'u')->fetchall_arrayref({});
check($columns->[0]{COLUMN_SIZE} == 1000, "column_info COLUMN_SIZE $columns->[0]{COLUMN_SIZE}");

# Writes of a text ten times the sampled length of u (100 bytes).
my $insert = $dbh->prepare('INSERT INTO widths (_id, u) VALUES (?, ?)');
$insert->execute(300, 'i' x 1000);
my $update = $dbh->prepare('UPDATE widths SET u = ? WHERE _id = ?');
$update->execute(('e' x 999) . '!', 7);
$update->execute(('f' x 999) . '!', 8);
my %stored;
open(my $dump, '-|', '/usr/bin/python3', $docs, 'dump', 'widths') or die "mongo_docs.py: $!\n";
while (my $line = <$dump>) {
    $stored{$1} = $2 if $line =~ /"_id": \{"\$numberInt": "(\d+)"\}.*"u": "([^"]*)"/;
}
close($dump);
check(($stored{300} // '') eq 'i' x 1000, 'INSERT stored its 1000-character text whole');
check(($stored{7} // '') eq ('e' x 999) . '!' && ($stored{8} // '') eq ('f' x 999) . '!',
      'UPDATE stored its 1000-character texts whole');
$dbh->disconnect;
exit 0;
