#!/usr/bin/perl
# The catalog as Perl's DBI (DBD::ODBC) reads it, over the sample data.
# Usage: dbi_catalog.pl DSN. Checks table_info, column_info, type_info_all,
# type_info and ping; exits non-zero on the first failed check.
use strict;
use warnings;
use DBI;

my $dsn = shift or die "usage: dbi_catalog.pl DSN\n";
my $dbh = DBI->connect("dbi:ODBC:$dsn", '', '', { RaiseError => 1, PrintError => 0, AutoCommit => 1 });

sub check {
    my ($condition, $what) = @_;
    die "error: $what\n" unless $condition;
    print "ok: $what\n";
}

my $tables = $dbh->table_info(undef, undef, '%', 'TABLE')->fetchall_arrayref({});
my @names = map { $_->{TABLE_NAME} } @$tables;
check((grep { $_ eq 'orders' } @names) && (grep { $_ eq 'customers' } @names), "table_info: @names");
check(join(',', @names) eq join(',', sort @names), 'table_info in name order');
check(scalar($dbh->tables(undef, undef, '%', 'TABLE')) >= 3, 'tables');

my $columns = $dbh->column_info(undef, undef, 'orders', '%')->fetchall_arrayref({});
my @columns = map { $_->{COLUMN_NAME} } @$columns;
check((grep { $_ eq 'customer_id' } @columns) && (grep { $_ eq 'note_message' } @columns), "column_info: @columns");
check(join(',', map { $_->{ORDINAL_POSITION} } @$columns) eq join(',', 1 .. @$columns), 'column_info in order');

my $all = $dbh->type_info_all;
my $index = $all->[0];
check(defined $index->{TYPE_NAME} && defined $index->{DATA_TYPE}, 'type_info_all names its columns');
check(@$all > 5, 'type_info_all lists ' . (@$all - 1) . ' types');
my @timestamps = $dbh->type_info(DBI::SQL_TYPE_TIMESTAMP());
check(@timestamps >= 1, 'type_info(SQL_TYPE_TIMESTAMP)');

check($dbh->ping, 'ping');
$dbh->disconnect;
check(!$dbh->ping, 'no ping after disconnect');
exit 0;
