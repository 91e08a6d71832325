// Addresses of the service that the interface names or opens. They must stay equal to the native
// side's values (the forum and support pages it opens, the hosts its route probe resolves).
// Contract: the constants below.

export const serviceDomain = 'velvicast.com';
export const serviceSiteName = 'Velvicast.com';
export const serviceWebsite = `https://${serviceDomain}`;
export const studioForumUrl = `${serviceWebsite}/forum/zodudu`;
export const supportContactUrl = `${serviceWebsite}/support`;
export const broadcastErrorsHelpUrl = `${serviceWebsite}/ru/radioerrors`;
export const winMtrProjectUrl = 'https://github.com/White-Tiger/WinMTR';
