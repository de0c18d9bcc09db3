#!/usr/bin/perl
# Writes from Perl DBI's execute_array, as DBI runs it (one execute per
# tuple) and with DBD::ODBC's parameter arrays (odbc_array_operations), INSERT
# and UPDATE, over values the sample never saw: texts of 300+ characters,
# non-ASCII and astral text, undef, integers beyond 2**31, floats, datetimes
# with milliseconds. Each case runs in a child process of its own (a crash is
# that case's failure) and is checked by reading the documents back past the
# driver (mongo_docs.py dump, with pymongo): value and BSON type of every field.
# Usage: dbi_writes.pl DSN. Exits non-zero when a case fails that is not in
# %known_faults.
use strict;
use warnings;
use utf8;
use DBI;
use File::Basename qw(dirname);
use File::Spec;
use JSON::PP;
use Time::Local qw(timegm);

binmode STDOUT, ':encoding(UTF-8)';

# Cases the driver is known to get wrong: their failures are printed but do
# not fail the run. None today.
my %known_faults = ();

# Each case writes a collection of its own name (run_case sets it): a
# server may, for a while, answer a collection made again under a name
# dropped moments before from what it knew of the old one.
my $collection = 'plw';
my $helper = File::Spec->catfile(dirname(File::Spec->rel2abs(__FILE__)), 'mongo_docs.py');
my $astral = "\x{1D11E}\x{1F600}";
# _id, n, s, x, ts
my @rows = (
    [ 100, 5, 'plain', 1.5, '2021-03-04 05:06:07.001' ],
    [ 101, 5000000000, ('x' x 300) . " Grüße $astral", -2.25, '2022-01-02 03:04:05.999' ],
    [ 102, undef, "日本語 $astral" x 40, undef, undef ],
    [ 103, -3000000000, undef, 0.001, '2020-01-05 00:00:00.028' ],
    [ 104, 2147483647, ('a' x 127) . ($astral x 70), 1e300, '1999-12-31 23:59:59.500' ],
);
my @sample = map {
    sprintf('{"_id": %d, "n": %d, "s": "short %d", "x": %s, "ts": {"$date": "2021-03-0%dT05:06:07.123Z"}}',
            $_, 10 * $_, $_, $_ + 0.5, $_)
} 1 .. 3;

sub mongo {
    my ($command, $input, @more) = @_;
    my $pid = open(my $pipe, $command eq 'load' ? '|-' : '-|', '/usr/bin/python3', $helper, $command, $collection,
                   @more)
        or die "mongo_docs.py: $!";
    binmode $pipe, ':encoding(UTF-8)';
    if ($command eq 'load') {
        print $pipe "$_\n" for @$input;
        close $pipe or die "mongo_docs.py load failed\n";
        return;
    }
    my %docs;
    while (my $line = <$pipe>) {
        my $doc = JSON::PP->new->decode($line);
        my $id = $doc->{_id};
        $id = $id->{'$numberInt'} // $id->{'$numberLong'} // JSON::PP->new->canonical->encode($id) if ref $id;
        $docs{$id} = $doc;
    }
    close $pipe or die "mongo_docs.py dump failed\n";
    return \%docs;
}

# The sample (Preview=3) is the three documents of @sample.
sub load_documents {
    my (@extra) = @_;
    mongo('load', [ @sample, @extra ], scalar @sample);
}

# A Perl value as its canonical extended JSON for a field written from it.
sub expected_json {
    my ($name, $value) = @_;
    return undef unless defined $value;
    if ($name eq 'n') {
        return { ($value >= -2147483648 && $value <= 2147483647 ? '$numberInt' : '$numberLong') => "$value" };
    }
    if ($name eq 'x') {
        return { '$numberDouble' => $value };
    }
    if ($name eq 'ts') {
        my ($y, $mo, $d, $h, $mi, $s, $ms) = $value =~ /^(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)\.(\d{3})$/;
        return { '$date' => { '$numberLong' => '' . (timegm($s, $mi, $h, $d, $mo - 1, $y) * 1000 + $ms) } };
    }
    return $value;
}

sub same {
    my ($name, $want, $got) = @_;
    return 0 unless defined $got;
    if ($name eq 'x') {
        return ref $got eq 'HASH' && defined $got->{'$numberDouble'} && $got->{'$numberDouble'} == $want->{'$numberDouble'};
    }
    my $json = JSON::PP->new->canonical;
    return $json->encode([$want]) eq $json->encode([$got]);
}

sub shown {
    my ($v) = @_;
    return 'missing' unless defined $v;
    my $text = JSON::PP->new->canonical->allow_nonref->encode($v);
    return length($text) > 80 ? length($text) . ' chars ' . substr($text, 0, 30) . '...' . substr($text, -30) : $text;
}

sub compare {
    my ($rows) = @_;
    my $docs = mongo('dump');
    my @out;
    for my $row (@$rows) {
        my ($id, @values) = @$row;
        my $doc = $docs->{$id} or do { push @out, "_id $id: no document"; next };
        my @names = qw(n s x ts);
        for my $i (0 .. $#names) {
            my $want = expected_json($names[$i], $values[$i]);
            my $got = $doc->{ $names[$i] };
            if (!defined $want) {
                push @out, "_id $id: $names[$i] expected missing, got " . shown($got) if exists $doc->{ $names[$i] };
            } elsif (!same($names[$i], $want, $got)) {
                push @out, "_id $id: $names[$i] expected " . shown($want) . ', got ' . shown($got);
            }
        }
    }
    return @out;
}

sub connect_dsn {
    my ($dsn, $arrays) = @_;
    return DBI->connect("dbi:ODBC:DSN=$dsn;Preview=3", '', '',
                        { RaiseError => 1, PrintError => 0, AutoCommit => 1, odbc_array_operations => $arrays });
}

sub columns {
    my ($rows, @order) = @_;
    return map { my $c = $_; [ map { $_->[$c] } @$rows ] } @order;
}

sub run_case {
    my ($name, $dsn) = @_;
    my ($kind, $mode) = split /_/, $name;
    $collection = "plw_$name";
    my $dbh = connect_dsn($dsn, $mode eq 'arrays' ? 1 : 0);
    my @tuple_status;
    my @want;
    my @errors;
    if ($kind eq 'insert') {
        load_documents();
        my $sth = $dbh->prepare("INSERT INTO $collection (_id, n, s, x, ts) VALUES (?, ?, ?, ?, ?)");
        eval { $sth->execute_array({ ArrayTupleStatus => \@tuple_status }, columns(\@rows, 0 .. 4)); 1 }
            or push @errors, "execute_array: $@";
        @want = @rows;
    } else {
        load_documents(map { sprintf('{"_id": %d, "n": 1, "s": "old", "x": 0.5, "ts": {"$date": "2000-01-01T00:00:00Z"}}', $_->[0]) } @rows);
        @want = map { [ $rows[$_][0], @{ $rows[ ($_ + 1) % @rows ] }[ 1 .. 4 ] ] } 0 .. $#rows;
        my $sth = $dbh->prepare("UPDATE $collection SET n = ?, s = ?, x = ?, ts = ? WHERE _id = ?");
        eval { $sth->execute_array({ ArrayTupleStatus => \@tuple_status }, columns(\@want, 1 .. 4, 0)); 1 }
            or push @errors, "execute_array: $@";
    }
    for my $i (0 .. $#tuple_status) {
        push @errors, "tuple $i: $tuple_status[$i][1]" if ref $tuple_status[$i];
    }
    push @errors, compare(\@want);
    print "  $_\n" for @errors;
    return @errors ? 1 : 0;
}

my $dsn = $ARGV[-1] or die "usage: dbi_writes.pl DSN\n";
if (@ARGV == 3 && $ARGV[0] eq '--case') {
    exit run_case($ARGV[1], $dsn);
}
my @failed;
for my $name (qw(insert_tuples insert_arrays update_tuples update_arrays)) {
    my $output = `/usr/bin/perl "$0" --case $name "$dsn" 2>&1`;
    my $code = $?;
    my $status = $code == 0 ? 'ok' : ($code >> 8) == 1 ? 'FAIL' : "CRASH (status $code)";
    my $known = $code != 0 && $known_faults{$name} ? ' (known fault)' : '';
    utf8::decode($output);
    print "$name: $status$known\n$output";
    push @failed, $name if $code != 0 && !$known;
    print "  note: passes now; take it out of %known_faults\n" if $code == 0 && $known_faults{$name};
}
if (@failed) {
    print 'failed: ', join(', ', @failed), "\n";
    exit 1;
}
exit 0;
