import { resolveBrandIdentity } from "../../branding/brands";

// The logo region of the sign-in page: the running edition's logos, one image when both themes share it, else
// the dark and the light logo, of which the stylesheet shows the one of the current theme.
export function LoginArtwork() {
  const { login } = resolveBrandIdentity();
  return (
    <aside className="qvx-login-artwork" aria-label={login.alt}>
      {login.dark === login.light ? (
        <img className="qvx-login-logo" src={login.dark} alt={login.alt} />
      ) : (
        <>
          <img className="qvx-login-logo qvx-login-logo--dark" src={login.dark} alt={login.alt} />
          <img className="qvx-login-logo qvx-login-logo--light" src={login.light} alt={login.alt} />
        </>
      )}
    </aside>
  );
}
