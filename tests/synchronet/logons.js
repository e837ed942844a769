// The test users may log on as often as the tests call in a day: the
// board's limit of calls a day (50 at their level) counts every run of
// the tests, and the user base stays from run to run. Exemption L lifts it.
var exemptLogons = 1 << ("L".charCodeAt(0) - "A".charCodeAt(0));
for (var number = 1; number <= system.lastuser; number++) {
    var user = new User(number);
    if (!(user.security.exemptions & exemptLogons)) user.security.exemptions |= exemptLogons;
}
