import { useState } from 'react';
import { createHashRouter, Navigate, RouterProvider } from 'react-router';
import { ErrorPage, RootFrame } from './frame/Frame';
import { StartPage } from './pages/StartPage';
import { ProfilesPage } from './profiles/ProfilesPage';
import { ProfilePage } from './profile/ProfilePage';
import { ModsPage, ProfileBrowsePage } from './content/ModsPage';
import { ProjectRoute } from './content/ProjectPage';
import { SkinsPage } from './skins/SkinsPage';
import { ShopPage } from './shop/ShopPage';
import { SyncPacksPage } from './syncpacks/SyncPacksPage';
import { ClipsPage } from './clips/ClipsPage';

export const routes = [
  {
    path: '/',
    element: <RootFrame />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: <Navigate to="/play" replace /> },
      { path: 'play', element: <StartPage /> },
      { path: 'profiles', element: <ProfilesPage /> },
      { path: 'profiles/:profileId', element: <ProfilePage /> },
      { path: 'profilesv2/:profileId', element: <ProfilePage /> },
      { path: 'profiles/:profileId/browse/:contentType', element: <ProfileBrowsePage /> },
      { path: 'profilesv2/:profileId/browse/:contentType', element: <ProfileBrowsePage /> },
      { path: 'sync-packs', element: <SyncPacksPage /> },
      { path: 'mods', element: <ModsPage /> },
      { path: 'mods/:source/:projectId', element: <ProjectRoute /> },
      { path: 'skins', element: <SkinsPage /> },
      { path: 'shop', element: <ShopPage /> },
      { path: 'clips', element: <ClipsPage /> },
    ],
  },
];

export function App() {
  const [router] = useState(() => createHashRouter(routes));
  return <RouterProvider router={router} />;
}
